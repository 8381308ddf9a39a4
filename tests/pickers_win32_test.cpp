// The Windows pickers up to the point where the dialog would show: a shown
// dialog is modal and would block the test, so Show itself is not run here.
// What is checked: the dialog is made with the options of its kind.
#include "platform/pickers_win32.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

namespace {

// Runs the body on a new thread, so that no COM state stays with the test's
// own thread.
void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(PickerDialog, OptionsOfEachKind) {
  on_fresh_thread([] {
    const ComApartment apartment;
    struct Case {
      PickerKind kind;
      FILEOPENDIALOGOPTIONS wanted;
      FILEOPENDIALOGOPTIONS unwanted;
    };
    const Case cases[] = {
        {PickerKind::DiscImage, FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, FOS_PICKFOLDERS},
        {PickerKind::Folder, FOS_FORCEFILESYSTEM | FOS_PICKFOLDERS | FOS_PATHMUSTEXIST, FOS_ALLOWMULTISELECT},
    };
    for (const Case& c : cases) {
      Result<ComPtr<IFileOpenDialog>> dialog = make_picker_dialog(c.kind, "Zendrovar disc image \u00e4");
      ASSERT_TRUE(dialog) << dialog.error;
      ASSERT_TRUE(*dialog);
      FILEOPENDIALOGOPTIONS options = 0;
      ASSERT_EQ((*dialog)->GetOptions(&options), S_OK);
      EXPECT_EQ(options & c.wanted, c.wanted) << static_cast<int>(c.kind);
      EXPECT_EQ(options & c.unwanted, 0u) << static_cast<int>(c.kind);
    }
  });
}

// A COM object that counts its references.
class Counted : public IUnknown {
 public:
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(PickerOwners, ComPointerReleasesItsReferenceOnce) {
  Counted object;
  {
    ComPtr<IUnknown> owner;
    *owner.put() = &object;  // as a call that hands out a reference does
    EXPECT_EQ(object.refs, 1u);
    ComPtr<IUnknown> moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), &object);
    ComPtr<IUnknown> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(object.refs, 1u);
    // put() drops the reference held before it hands out the slot.
    object.AddRef();
    IUnknown** slot = assigned.put();
    EXPECT_EQ(object.refs, 1u);
    *slot = &object;
  }
  EXPECT_EQ(object.refs, 0u);
}

}  // namespace
