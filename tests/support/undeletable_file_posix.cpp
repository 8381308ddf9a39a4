/*
 * Outside Windows nothing is opened or created; held() always reports false.
 */
#include "support/undeletable_file.h"

struct UndeletableFile::Hold {};

UndeletableFile::UndeletableFile(const fs::path&) : hold_(std::make_unique<Hold>()) {}
UndeletableFile::~UndeletableFile() = default;
bool UndeletableFile::held() const { return false; }
