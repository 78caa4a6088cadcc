// MSB-first bit output into a buffer the caller has sized.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovac {

class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  // Appends the low `count` bits of value (count 1..32, value < 2^count),
  // the most significant first. Stores whole 32-bit words, so the buffer
  // needs 4 bytes of room beyond the last byte of bits.
  inline void Put(uint32_t value, int count) {
    accumulator_ = (accumulator_ << count) | value;
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      uint32_t word = static_cast<uint32_t>(accumulator_ >> pending_);
      out_[used_] = static_cast<uint8_t>(word >> 24);
      out_[used_ + 1] = static_cast<uint8_t>(word >> 16);
      out_[used_ + 2] = static_cast<uint8_t>(word >> 8);
      out_[used_ + 3] = static_cast<uint8_t>(word);
      used_ += 4;
    }
  }

  // Stores the bits still pending, padding the last byte with zero bits.
  // Returns the number of bits written in all.
  uint64_t Finish() {
    uint64_t bits = static_cast<uint64_t>(used_) * 8 + pending_;
    while (pending_ > 0) {
      int take = pending_ >= 8 ? 8 : pending_;
      pending_ -= take;
      uint32_t byte = static_cast<uint32_t>(accumulator_ >> pending_) & ((1u << take) - 1);
      out_[used_++] = static_cast<uint8_t>(byte << (8 - take));
    }
    return bits;
  }

  uint64_t BitCount() const { return static_cast<uint64_t>(used_) * 8 + pending_; }

 private:
  uint8_t* out_;
  size_t used_ = 0;
  uint64_t accumulator_ = 0;
  int pending_ = 0;
};

}  // namespace kovac
