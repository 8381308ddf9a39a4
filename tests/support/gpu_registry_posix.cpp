/*
 * With no registry to work on, nothing is saved, available() reports false and set() refuses every
 * change.
 */
#include "support/gpu_registry.h"

struct ScopedGpuSlots::Saved {};

ScopedGpuSlots::ScopedGpuSlots() = default;
ScopedGpuSlots::~ScopedGpuSlots() = default;
bool ScopedGpuSlots::available() const { return false; }
bool ScopedGpuSlots::set(const std::map<size_t, FakeAdapter>&) { return false; }
