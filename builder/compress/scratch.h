// A reusable buffer that grows on demand and is never cleared: the block
// encoder overwrites what it uses, so zero-filling (as std::vector does)
// would only cost time.
#pragma once

#include <cstddef>
#include <memory>

namespace kovac {

template <typename T>
class ScratchArray {
 public:
  // At least `count` elements; the contents are unspecified.
  T* Reserve(size_t count) {
    if (count > size_) {
      data_.reset(new T[count]);
      size_ = count;
    }
    return data_.get();
  }
  T* data() const { return data_.get(); }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

}  // namespace kovac
