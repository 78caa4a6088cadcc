/*
 * Reads a data block back out of an image that is reached only through a ByteReader callback.
 * ReadBlock scans for a header, checks the block's length against the image and verifies the CRC
 * trailer when the flags call for one. It then records the codec and any LZMA parts and
 * decompresses the stream. Unpack pulls compressed bytes in 64 KiB chunks through a StreamDecoder
 * and hands each decoded chunk to ItemSplitter, which cuts the stream into length-prefixed items.
 * Everything lands in the caller's BlockInfo step by step, so after a failure it still holds what
 * was found before the failing step.
 */
#include "builder/block_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "builder/compress/crc32.h"
#include "builder/compress/codec.h"
#include "decompress/decompress.h"
#include "decompress/lzma_stream.h"

namespace kovac {

namespace {

// 65536 bytes: the size of CheckCrc's read buffer and of both of Unpack's buffers.
constexpr size_t kChunk = 1 << 16;
// Items larger than this are counted but never kept.
constexpr int32_t kLargestKeptItem = 256 << 20;

// A candidate counts only when all three tests hold: flags below BlockFlagLimit, a matching
// signature and matching magic bytes.
bool IsBlockHeader(const DataBlockHeader& h) {
  return h.flags < BlockFlagLimit && h.signature == DataBlockSignature &&
         std::memcmp(h.magic, DataBlockMagic, DataBlockMagicSize) == 0;
}

// The first block header at a multiple of 512.
bool FindHeader(const ByteReader& read, uint64_t size, BlockInfo* out) {
  DataBlockHeader h{};
  // The bound keeps a whole header inside the image. A failed read ends the scan instead of
  // skipping ahead, so no offset past an unreadable one is tried.
  for (uint64_t b = 0; b + DataBlockHeaderSize <= size; b += DataBlockAlign) {
    if (!read(b, &h, sizeof h)) break;
    if (IsBlockHeader(h)) {
      out->offset = b;
      out->header = h;
      out->located = true;
      return true;
    }
  }
  return false;
}

// The CRC over the file from byte 512 (from 0 for a block at 0, from the
// seed for a seeded one) up to end, against the trailer at end.
bool CheckCrc(const ByteReader& read, uint64_t end, const BlockReadOptions& options, BlockInfo* out,
              std::string* error) {
  std::vector<uint8_t> buf(kChunk);
  uint32_t crc = options.crcSeeded ? options.crcSeed : 0;
  // Hashing starts at 0 for a seeded CRC, because the seed already stands for the bytes before the
  // block, and for a block at offset 0. Otherwise it starts at CrcCoverageStart, clamped to end.
  uint64_t from = options.crcSeeded || out->offset == 0 ? 0 : std::min<uint64_t>(CrcCoverageStart, end);
  for (uint64_t p = from; p < end;) {
    size_t n = (size_t)std::min<uint64_t>(buf.size(), end - p);
    if (!read(p, buf.data(), n)) {
      *error = "cannot read the installer";
      return false;
    }
    crc = BlockCrc32(crc, buf.data(), n);
    p += n;
  }
  uint32_t stored = 0;
  // The trailer is the 4 bytes right after end, copied straight into a uint32_t.
  if (!read(end, &stored, 4)) {
    *error = "cannot read the CRC trailer";
    return false;
  }
  out->crcStored = stored;
  out->crcComputed = crc;
  // A mismatch is only recorded and CheckCrc still returns true, so ReadBlock goes on to
  // decompress and the caller reads crcOk.
  out->crcOk = stored == crc;
  out->crcChecked = true;
  return true;
}

// Splits the decompressed stream into items: a 4-byte length, then the
// bytes; the header item first.
class ItemSplitter {
 public:
  // options_ is held by reference, so the options must outlive the splitter.
  ItemSplitter(const BlockReadOptions& options, BlockInfo* out) : options_(options), out_(out) {}

  // Length bytes are taken one at a time because a length field can straddle two decoder outputs.
  // Item bytes are taken in whole runs, so chunk boundaries need not match item boundaries.
  bool Feed(const uint8_t* p, size_t n, std::string* error) {
    while (n) {
      if (remaining_ < 0) {
        lenBytes_[lenHave_++] = *p++;
        --n;
        ++pos_;
        if (lenHave_ == 4 && !StartItem(error)) return false;
        continue;
      }
      size_t take = (size_t)std::min<int64_t>(remaining_, (int64_t)n);
      // The bytes of a skipped item still advance pos_ but are not stored.
      if (keepCurrent_) {
        if (!headerDone_)
          out_->headerItem.append((const char*)p, take);
        else
          out_->items.back().bytes.append((const char*)p, take);
      }
      p += take;
      n -= take;
      pos_ += take;
      remaining_ -= take;
      if (remaining_ == 0) EndItem();
    }
    return true;
  }

  bool Finish(std::string* error) {
    // remaining_ >= 0 means the stream stopped inside an item's bytes, and a nonzero lenHave_
    // means it stopped inside a length field.
    if (remaining_ >= 0 || lenHave_) {
      *error = "the stream ends inside an item";
      return false;
    }
    if (!headerDone_) {
      *error = "the stream holds no header item";
      return false;
    }
    out_->streamSize = pos_;
    return true;
  }

 private:
  bool StartItem(std::string* error) {
    lenHave_ = 0;
    int32_t len;
    // The length is copied in host byte order.
    std::memcpy(&len, lenBytes_, 4);
    if (len < 0) {
      *error = "an item has a negative length " + std::to_string(len);
      return false;
    }
    remaining_ = len;
    if (!headerDone_) {
      // The first item must have exactly the length the block header announces.
      if (len != out_->header.headerItemSize) {
        *error = "the header item's length " + std::to_string(len) + " differs from the block header's " +
                 std::to_string(out_->header.headerItemSize);
        return false;
      }
      out_->headerItem.reserve(len);
      keepCurrent_ = true;
    } else {
      ItemInfo info;
      // Data offsets count from the end of the header item, and pos_ already includes this item's
      // 4 length bytes. Example: a 100-byte header item ends at position 104. The next length
      // field ends at 108, so that item gets 108 - 4 - 104 = 0.
      info.dataOffset = (int32_t)(pos_ - 4 - dataStart_);
      info.length = len;
      out_->items.push_back(info);
      // keep sees the BlockInfo so far, including the complete header item. A null callback keeps
      // nothing.
      keepCurrent_ = options_.keep && options_.keep(*out_, info.dataOffset) && len <= kLargestKeptItem;
    }
    // Feed gives a zero-length item no bytes, so the item must end here; otherwise a stream ending
    // next would fail in Finish.
    if (remaining_ == 0) EndItem();
    return true;
  }

  void EndItem() {
    remaining_ = -1;
    if (!headerDone_) {
      headerDone_ = true;
      // Fixes position 0 for data offsets at the first byte after the header item.
      dataStart_ = (int32_t)pos_;
    }
  }

  const BlockReadOptions& options_;
  BlockInfo* out_;
  uint64_t pos_ = 0;       // stream position
  uint8_t lenBytes_[4] = {};
  int lenHave_ = 0;
  int64_t remaining_ = -1;  // bytes left in the current item, -1: reading a length
  bool headerDone_ = false;
  bool keepCurrent_ = false;
  int32_t dataStart_ = 0;   // stream position of data offset 0
};

// Decompresses the stream between begin and end into the splitter.
bool Unpack(const ByteReader& read, uint32_t blockFlags, uint64_t begin, uint64_t end, ItemSplitter& split,
            std::string* error) {
  std::unique_ptr<StreamDecoder> s = MakeStreamDecoder(blockFlags);  // either codec
  s->nextIn = nullptr;
  s->availIn = 0;
  std::vector<uint8_t> in(kChunk), outBuf(kChunk);
  uint64_t inPos = begin;
  int stalls = 0;
  while (true) {
    // The buffer is refilled only after the decoder has used all of its input.
    if (s->availIn == 0 && inPos < end) {
      size_t n = (size_t)std::min<uint64_t>(in.size(), end - inPos);
      if (!read(inPos, in.data(), n)) {
        *error = "cannot read the installer";
        return false;
      }
      inPos += n;
      s->nextIn = in.data();
      s->availIn = (uint32_t)n;
    }
    // inBefore lets the loop tell whether this step consumed any input.
    uint32_t inBefore = s->availIn;
    s->nextOut = outBuf.data();
    s->availOut = (uint32_t)outBuf.size();
    int r = s->Step();
    size_t produced = outBuf.size() - s->availOut;
    // The output is handed over before the result is checked, so the bytes produced by the last
    // step still reach the splitter.
    if (!split.Feed(outBuf.data(), produced, error)) return false;
    if (r == 4) return true;  // the end marker
    if (r != 0) {
      *error = "the compressed stream is damaged (decoder result " + std::to_string(r) + ")";
      return false;
    }
    // A step with no output and no input consumed counts as a stall. With the input exhausted it
    // fails at once; otherwise the third stall in a row fails, and any progress resets the count.
    if (produced == 0 && s->availIn == inBefore) {
      if (inPos >= end || ++stalls > 2) {
        *error = "the compressed stream ends before its end marker (the installer is incomplete)";
        return false;
      }
    } else {
      stalls = 0;
    }
  }
}

// The LZMA stream's parts, found by walking its chunk headers from `from`
// (the stream's header) to `end`. The walk stops quietly at the end marker
// and at damage: decompressing the stream reports that.
std::vector<BlockInfo::Part> FindLzmaParts(const ByteReader& read, uint64_t from, uint64_t end) {
  std::vector<BlockInfo::Part> parts;
  uint64_t at = from + LzmaStreamHeaderSize;
  uint64_t position = 0;
  uint8_t h[6];
  while (at < end) {
    // Up to 6 header bytes are read, fewer near end.
    size_t have = (size_t)std::min<uint64_t>(sizeof h, end - at);
    if (!read(at, h, have)) break;
    size_t header = (size_t)LzmaChunkHeaderSize(h[0]);
    // A header size of 0, or one longer than the bytes left, stops the walk.
    if (header == 0 || header > have) break;
    // The part's packed offset is relative to from, so the stream header sits at 0.
    if (LzmaChunkResetsDictionary(h[0])) parts.push_back({position, at - from});
    at += header + (uint64_t)LzmaChunkPackedSize(h);
    position += (uint64_t)LzmaChunkUnpackedSize(h);
  }
  return parts;
}

}  // namespace

bool ReadBlock(const ByteReader& read, uint64_t size, const BlockReadOptions& options, BlockInfo* out,
               std::string* error) {
  if (!FindHeader(read, size, out)) {
    *error = "no KOVA data block found (this is not an installer built by kovac)";
    return false;
  }
  const DataBlockHeader& h = out->header;
  const uint64_t b = out->offset;
  // FindHeader left at least a whole header between b and size, so size - b cannot wrap.
  if (h.totalLength < DataBlockHeaderSize || (uint64_t)h.totalLength > size - b) {
    *error = "the data block's total length " + std::to_string(h.totalLength) +
             " runs past the end of the file (the installer is damaged or incomplete)";
    return false;
  }
  out->crcPresent = !(h.flags & BlockFlagNoCrc);
  // end is where the stream stops, just before the CRC trailer when there is one.
  uint64_t end = b + h.totalLength - (out->crcPresent ? CrcTrailerSize : 0);
  if (end < b + DataBlockHeaderSize) {
    *error = "the data block is too short";
    return false;
  }
  // The CRC is checked before decompressing, and a mismatch does not stop the read.
  if (out->crcPresent && !CheckCrc(read, end, options, out, error)) return false;
  ItemSplitter split(options, out);
  {
    uint8_t start[LzmaStreamHeaderSize] = {};
    size_t have = (size_t)std::min<uint64_t>(sizeof start, end - (b + DataBlockHeaderSize));
    // The codec description comes from the stream's first bytes. A failed read leaves codec empty
    // and is not an error.
    if (have && read(b + DataBlockHeaderSize, start, have)) out->codec = DescribeStreamCodec(h.flags, start, have);
  }
  if (h.flags & BlockFlagLzma) out->lzmaParts = FindLzmaParts(read, b + DataBlockHeaderSize, end);
  // Finish runs only after Unpack succeeds, and it confirms the stream ended on an item boundary.
  return Unpack(read, h.flags, b + DataBlockHeaderSize, end, split, error) && split.Finish(error);
}

bool ReadDataBlock(const std::string& file, BlockInfo* out, std::string* error, bool keepAll) {
  ByteReader read = [&](uint64_t off, void* buf, size_t n) {
    // A range past the end of the string is refused instead of being copied.
    if (off + n > file.size()) return false;
    std::memcpy(buf, file.data() + off, n);
    return true;
  };
  BlockReadOptions options;
  // keepAll keeps every item, still subject to the kLargestKeptItem cap.
  if (keepAll) options.keep = [](const BlockInfo&, int32_t) { return true; };
  return ReadBlock(read, file.size(), options, out, error);
}

}  // namespace kovac
