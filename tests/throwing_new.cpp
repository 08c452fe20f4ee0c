// operator new for a build of the tool that the tests run: a request of 64
// KiB or more throws a standard exception that is neither the tool's Failure
// nor std::bad_alloc, as a library call may, so that the tests see how the
// tool ends on one.
#include <cstdlib>
#include <new>
#include <stdexcept>

void* operator new(std::size_t size) {
  if (size >= (std::size_t{1} << 16)) throw std::length_error("no block of 64 KiB or more here");
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
