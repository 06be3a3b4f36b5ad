#pragma once
// A directory seen as a Mac's default volume sees it: a name is found whatever its case and
// keeps the case it was given (the FUSE file system of the case-insensitive-view tool,
// built as `ciview` where FUSE 3 is installed). Needs /dev/fuse and the right to mount;
// where either is missing, or the tool was not built, the view says why and a test skips.

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

class Child;

class CaseInsensitiveView {
 public:
  // Mounts a view of the fresh directory `dir`/backing at `dir`/view and waits until it
  // answers.
  explicit CaseInsensitiveView(const std::filesystem::path& dir);
  // Unmounts, so that `dir` can be removed.
  ~CaseInsensitiveView();
  CaseInsensitiveView(const CaseInsensitiveView&) = delete;
  CaseInsensitiveView& operator=(const CaseInsensitiveView&) = delete;

  // Empty when the view is mounted; otherwise why it is not.
  const std::string& unavailable() const { return unavailable_; }
  // The mount point: the case-insensitive view.
  const std::filesystem::path& path() const { return view_; }

 private:
  std::filesystem::path view_;
  std::unique_ptr<Child> daemon_;
  std::string unavailable_;
};

}  // namespace testing_support
