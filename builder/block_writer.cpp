// The data block writer: stub, padding, DataBlockHeader, compressed stream
// and CRC trailer. The header is written last (its total length is known
// only then), so the CRC over stub, header and stream is put together from
// the CRC of the part before the stream and the running CRC of the stream.
#include "builder/block_writer.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "builder/compress/compressor.h"
#include "builder/compress/crc32.h"
#include "datablock/layout.h"

namespace kovac {
namespace {

constexpr size_t FileReadChunk = 1 << 20;

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

std::string Reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

}  // namespace

struct DataBlockWriter::Impl {
  Impl(std::FILE* file, const WriterOptions& opts, int32_t headerSize)
      : out(file),
        name(opts.outputName.empty() ? "the output file" : opts.outputName),
        options(opts),
        headerItemSize(headerSize) {}

  std::FILE* out;
  std::string name;
  WriterOptions options;
  int32_t headerItemSize;
  uint64_t blockOffset = 0;       // B: file offset of the DataBlockHeader
  uint64_t headerOutPos = 0;      // where the header goes in `out`
  long long outStart = -1;        // position of `out` when we started
  uint32_t prefixCrc = 0;         // CRC of file offsets 512 .. B-1
  uint32_t streamCrc = 0;         // CRC of the compressed stream so far
  uint64_t streamBytes = 0;       // compressed stream bytes written
  uint64_t itemBytes = 0;         // decompressed stream size so far
  int itemCount = 0;
  uint64_t lastProgress = ~0ull;
  bool finished = false;
  bool failed = false;
  std::unique_ptr<StreamEncoder> compressor;  // LZMA hook: either codec

  bool Crc() const { return (options.flags & BlockFlagNoCrc) == 0; }
  uint64_t TrailerSize() const { return Crc() ? CrcTrailerSize : 0; }

  [[noreturn]] void Fail(const std::string& message) {
    failed = true;
    throw BuildError(message);
  }

  void WriteOut(const void* data, size_t size) {
    if (size == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, out) != size) {
      Fail("cannot write " + name + ": " + Reason(errno));
    }
  }

  // Compressed bytes from the compressor: checked against the size limit,
  // checksummed and written.
  void StreamOut(const uint8_t* data, size_t size) {
    const uint64_t fileSize = blockOffset + DataBlockHeaderSize + streamBytes + size + TrailerSize();
    if (fileSize > options.sizeLimit) {
      Fail("cannot write " + name + ": the installer would be larger than " +
           std::to_string(options.sizeLimit) + " bytes");
    }
    WriteOut(data, size);
    if (Crc()) streamCrc = BlockCrc32(streamCrc, data, size);
    streamBytes += size;
  }

  void CheckUsable(const char* what) {
    if (failed) throw BuildError(std::string(what) + " after an earlier error");
    if (finished) throw BuildError(std::string(what) + " after Finish");
  }

  // Reserves room for an item of `size` bytes and writes its length field.
  void BeginItem(uint64_t size, const std::string& what) {
    if (itemCount == 0 && size != static_cast<uint64_t>(headerItemSize)) {
      Fail("the header item must come first: expected " + std::to_string(headerItemSize) +
           " bytes, got " + std::to_string(size));
    }
    if (size > options.sizeLimit || itemBytes + 4 + size > options.sizeLimit) {
      Fail("cannot add " + what + ": the installer's data would exceed " +
           std::to_string(options.sizeLimit) + " bytes");
    }
    uint8_t length[4];
    PutLe32(length, static_cast<uint32_t>(size));
    Feed(length, 4);
    ++itemCount;
  }

  void Feed(const void* data, size_t size) {
    try {
      compressor->Write(data, size);
    } catch (const BuildError&) {
      failed = true;
      throw;
    } catch (const std::exception& e) {
      Fail(std::string("compressing the installer's data failed: ") + e.what());
    }
    itemBytes += size;
    Progress();
  }

  void Progress() {
    if (!options.progress) return;
    uint64_t done = compressor->InputBytesWritten();
    if (done == lastProgress) return;
    lastProgress = done;
    options.progress(done, options.expectedStreamSize);
  }
};

DataBlockWriter::DataBlockWriter(std::FILE* out, const std::vector<uint8_t>& stub,
                                 int32_t headerItemSize, const WriterOptions& options)
    : impl_(new Impl(out, options, headerItemSize)) {
  std::unique_ptr<Impl> guard(impl_);
  Impl& w = *impl_;
  if (options.flags >= BlockFlagLimit || (options.flags & BlockFlagLzma)) {  // LZMA hook: codec bit from options.codec
    throw BuildError("invalid data block flags " + std::to_string(options.flags));
  }
  if (headerItemSize <= 0) {
    throw BuildError("invalid header item size " + std::to_string(headerItemSize));
  }
  w.outStart = ftello(out);

  // B: the stub padded to a multiple of 512 (0 without a stub).
  const uint64_t padded = (stub.size() + DataBlockAlign - 1) / DataBlockAlign * DataBlockAlign;
  w.blockOffset = padded;
  if (padded + DataBlockHeaderSize + 1 + w.TrailerSize() > options.sizeLimit) {
    throw BuildError("cannot write " + w.name + ": the stub is too large");
  }
  static const uint8_t zeros[DataBlockAlign] = {};
  const size_t padding = static_cast<size_t>(padded - stub.size());
  if (stub.size() > static_cast<size_t>(CrcCoverageStart)) {
    w.prefixCrc = BlockCrc32(0, stub.data() + CrcCoverageStart, stub.size() - CrcCoverageStart);
    w.prefixCrc = BlockCrc32(w.prefixCrc, zeros, padding);
  }
  if (!options.stubForCrcOnly) {
    w.WriteOut(stub.data(), stub.size());
    w.WriteOut(zeros, padding);
    w.headerOutPos = padded;
  }
  // Placeholder; the real header is written by Finish. A file left behind
  // by a failed build has no valid header.
  uint8_t placeholder[DataBlockHeaderSize] = {};
  w.WriteOut(placeholder, sizeof placeholder);

  w.compressor = MakeStreamEncoder(options.codec, options.threads,  // LZMA hook
                                   [this](const uint8_t* data, size_t size) { impl_->StreamOut(data, size); },
                                   options.expectedStreamSize);
  guard.release();
}

DataBlockWriter::~DataBlockWriter() { delete impl_; }

void DataBlockWriter::AddItem(const void* data, size_t size) {
  impl_->CheckUsable("AddItem");
  impl_->BeginItem(size, "an item of " + std::to_string(size) + " bytes");
  impl_->Feed(data, size);
}

void DataBlockWriter::AddFileItem(const std::string& path, uint64_t expectedSize) {
  Impl& w = *impl_;
  w.CheckUsable("AddFileItem");
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  errno = 0;
  std::unique_ptr<std::FILE, Closer> in(std::fopen(path.c_str(), "rb"));
  if (!in) w.Fail("cannot open " + path + ": " + Reason(errno));
  w.BeginItem(expectedSize, path);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[FileReadChunk]);
  uint64_t remaining = expectedSize;
  while (remaining > 0) {
    const size_t want = remaining < FileReadChunk ? static_cast<size_t>(remaining) : FileReadChunk;
    errno = 0;
    const size_t got = std::fread(buffer.get(), 1, want, in.get());
    if (got > 0) w.Feed(buffer.get(), got);
    remaining -= got;
    if (got < want) {
      if (std::ferror(in.get())) w.Fail("cannot read " + path + ": " + Reason(errno));
      w.Fail(path + " changed while building: expected " + std::to_string(expectedSize) +
             " bytes, found " + std::to_string(expectedSize - remaining));
    }
  }
  if (std::fgetc(in.get()) != EOF) {
    w.Fail(path + " changed while building: it is longer than " + std::to_string(expectedSize) +
           " bytes");
  }
}

uint64_t DataBlockWriter::Finish() {
  Impl& w = *impl_;
  w.CheckUsable("Finish");
  if (w.itemCount == 0) w.Fail("the data block has no header item");
  try {
    w.compressor->Finish();
  } catch (const BuildError&) {
    w.failed = true;
    throw;
  } catch (const std::exception& e) {
    w.Fail(std::string("compressing the installer's data failed: ") + e.what());
  }
  w.Progress();

  const uint64_t total = DataBlockHeaderSize + w.streamBytes + w.TrailerSize();
  if (w.blockOffset + total > w.options.sizeLimit) {
    w.Fail("cannot write " + w.name + ": the installer would be larger than " +
           std::to_string(w.options.sizeLimit) + " bytes");
  }
  uint8_t header[DataBlockHeaderSize];
  PutLe32(header, w.options.flags | CodecBlockFlag(w.options.codec));  // LZMA hook
  PutLe32(header + 4, DataBlockSignature);
  std::memcpy(header + 8, DataBlockMagic, DataBlockMagicSize);
  PutLe32(header + 20, static_cast<uint32_t>(w.headerItemSize));
  PutLe32(header + 24, static_cast<uint32_t>(total));

  if (w.Crc()) {
    // Coverage: file offsets 512 .. B-1 (nothing when the block stands at
    // 0 or at 512), the header, the stream.
    uint32_t crc = BlockCrc32(w.prefixCrc, header, sizeof header);
    crc = BlockCrc32Combine(crc, w.streamCrc, w.streamBytes);
    uint8_t trailer[CrcTrailerSize];
    PutLe32(trailer, crc);
    w.WriteOut(trailer, sizeof trailer);
  }

  errno = 0;
  if (std::fflush(w.out) != 0) w.Fail("cannot write " + w.name + ": " + Reason(errno));
  errno = 0;
  if (w.outStart < 0 ||
      fseeko(w.out, static_cast<off_t>(w.outStart + w.headerOutPos), SEEK_SET) != 0) {
    w.Fail("cannot write " + w.name + ": cannot seek back to the data block header (" +
           Reason(errno) + ")");
  }
  w.WriteOut(header, sizeof header);
  errno = 0;
  if (fseeko(w.out, 0, SEEK_END) != 0 || std::fflush(w.out) != 0 || std::ferror(w.out)) {
    w.Fail("cannot write " + w.name + ": " + Reason(errno));
  }
  w.finished = true;
  return w.headerOutPos + total;
}

uint64_t DataBlockWriter::StreamSize() const { return impl_->itemBytes; }

}  // namespace kovac
