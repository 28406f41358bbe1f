// POSIX side of the platform seam, used by the native build.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>  // shm_open
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UPlatform.h"
#include "resource/UUniqueResource.h"

namespace platform {

SharedBlockView::~SharedBlockView() {
  Close();
}

void SharedBlockView::Close() {
  size_ = 0;
}

// The block is copied with pread(), never mapped: a page of a tmpfs object
// that has no memory behind it (a full /dev/shm) would end the host with
// SIGBUS when touched, where pread() gives zeros for it.
bool SharedBlockView::Open(const char* name) {
  Close();
  // POSIX object names start with a slash; the Windows name does not.
  char objectName[64] = "/";
  const std::size_t length = std::strlen(name);
  if (length + 2 > sizeof(objectName)) return false;
  std::memcpy(objectName + 1, name, length + 1);
  const UniqueFd block(shm_open(objectName, O_RDONLY | O_CLOEXEC, 0));
  if (!block) return false;
  const int fd = block.get();
  struct stat info {};
  std::size_t size = 0;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const std::size_t wanted = static_cast<std::size_t>(info.st_size) < sizeof copy_
                                   ? static_cast<std::size_t>(info.st_size)
                                   : sizeof copy_;
    while (size < wanted) {
      const ssize_t got = pread(fd, copy_ + size, wanted - size, static_cast<off_t>(size));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
  }
  size_ = size;
  return size != 0;
}

char ReadDecimalSeparator() {
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') return radix[0];
  return '.';
}

namespace {

// Sends the `size` bytes at `bytes` through a pipe and back into place, so
// that the kernel does the memory access and reports a bad address as EFAULT
// instead of a signal in the host.
bool RoundTripThroughPipe(int readEnd, int writeEnd, void* bytes, std::size_t size) {
  const ssize_t written = write(writeEnd, bytes, size);
  // A short write leaves bytes in the pipe; the caller closes it anyway.
  if (written != static_cast<ssize_t>(size)) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(readEnd, static_cast<char*>(bytes) + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// There is no portable way to ask whether memory is writable, and a SIGSEGV
// handler would be process-wide state in the host. The kernel can tell: the
// destination's own bytes go out through a pipe and back into place, which
// faults cleanly with EFAULT when any of it cannot be read or written and
// changes nothing. Only then are the real bytes copied.
bool GuardedCopy(void* destination, const void* source, std::size_t size) {
  constexpr std::size_t Chunk = 4096;  // well below any pipe's capacity
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < size; offset += Chunk) {
    const std::size_t n = size - offset < Chunk ? size - offset : Chunk;
    ok = RoundTripThroughPipe(readEnd.get(), writeEnd.get(), static_cast<char*>(destination) + offset, n);
  }
  if (ok) std::memcpy(destination, source, size);
  return ok;
}

}  // namespace platform
