// A file opened for reading that never stands in another's way. While it is
// open, others may write it, rename it, replace it or delete it: on Windows it
// is opened sharing reading, writing and deleting (the C library's and the
// standard streams' opens do not share deleting, so a run's replace of the
// result file would find it held by whoever merely reads it); POSIX systems
// never lock a file against that.
//
// Whoever reads a result file that a run may replace at any moment (the
// desktop's preview, a retry reading the last result) opens it this way.
#ifndef SG_CORE_BASE_SHARED_FILE_H_
#define SG_CORE_BASE_SHARED_FILE_H_

#include <chrono>
#include <filesystem>
#include <streambuf>
#include <vector>

namespace sg::core {

class SharedInputFile : public std::streambuf {
 public:
  // Opens `path` for reading. On Windows an open that meets the file in the
  // middle of being replaced (access denied, a sharing violation) is tried
  // again until `retry_for` has passed. Throws std::filesystem::filesystem_error
  // when the file cannot be opened.
  explicit SharedInputFile(const std::filesystem::path& path,
                           std::chrono::milliseconds retry_for = std::chrono::milliseconds(1000));
  ~SharedInputFile() override;
  SharedInputFile(const SharedInputFile&) = delete;
  SharedInputFile& operator=(const SharedInputFile&) = delete;

 protected:
  // A read error throws std::filesystem::filesystem_error; a stream over this
  // buffer turns it into its bad bit, or passes it on when asked to.
  int_type underflow() override;

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::vector<char> buffer_;
};

}  // namespace sg::core

#endif  // SG_CORE_BASE_SHARED_FILE_H_
