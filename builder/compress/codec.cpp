/*
 * Turns a codec spec into a CodecChoice and builds the encoder or decoder behind the StreamEncoder
 * and StreamDecoder interfaces. ParseCodecOption splits command-line text into a name and
 * key=value pairs and hands them to ParseCodec. DescribeCodec, CodecBlockFlag and StubFileName
 * derive text, the header flag bit and the stub's name from a choice. The encoders forward each
 * call to StreamCompressor or LzmaStreamCompressor. The readers wrap the decompressor's C-style
 * state, copying the four public cursor fields into it around every step.
 */
#include "builder/compress/codec.h"

#include <cctype>

#include "builder/compress/compressor.h"
#include "datablock/layout.h"
#include "decompress/decompress.h"
#include "decompress/lzma_stream.h"

namespace kovac {
namespace {

// "8M", "64m", "1536K", "1G", "65536": bytes; 0 when not a size.
uint64_t ParseSize(const std::string& text) {
  // Digits come first and the unit after them, matched without regard to case; "1536K" gives 1536
  // << 10 = 1572864.
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    // Stops at once past 2^40, so a long run of digits cannot overflow the multiply.
    if (value > (1ull << 40)) return 0;
  }
  // No leading digit, as in "M8" or an empty string, means not a size.
  if (i == 0) return 0;
  std::string unit = text.substr(i);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit == "" || unit == "B") return value;
  if (unit == "K" || unit == "KB" || unit == "KIB") return value << 10;
  if (unit == "M" || unit == "MB" || unit == "MIB") return value << 20;
  if (unit == "G" || unit == "GB" || unit == "GIB") return value << 30;
  return 0;
}

std::string SizeText(uint64_t bytes) {
  // The largest unit that divides evenly wins: 8388608 gives "8M", 1572864 (1.5 MiB) gives
  // "1536K", and 1000 stays "1000".
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + "M";
  if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + "K";
  return std::to_string(bytes);
}

class BlockSortEncoder : public StreamEncoder {
 public:
  BlockSortEncoder(int threads, Sink sink) : compressor_(threads, std::move(sink)) {}
  void Write(const void* data, size_t size) override { compressor_.Write(data, size); }
  void Finish() override { compressor_.Finish(); }
  uint64_t InputBytesWritten() const override { return compressor_.InputBytesWritten(); }

 private:
  StreamCompressor compressor_;
};

class LzmaEncoder : public StreamEncoder {
 public:
  LzmaEncoder(const LzmaSettings& settings, int threads, Sink sink, uint64_t expectedSize)
      : compressor_(settings, threads, std::move(sink), expectedSize) {}
  void Write(const void* data, size_t size) override { compressor_.Write(data, size); }
  void Finish() override { compressor_.Finish(); }
  uint64_t InputBytesWritten() const override { return compressor_.InputBytesWritten(); }

 private:
  LzmaStreamCompressor compressor_;
};

class BlockSortReader : public StreamDecoder {
 public:
  BlockSortReader() : state_(new UnpackState()) { DecompressReset(state_.get()); }
  // Copies the caller's cursors into the state, runs one step, and copies the advanced cursors
  // back, so the caller sees how much was read and written.
  int Step() override {
    state_->nextIn = nextIn;
    state_->availIn = availIn;
    state_->nextOut = nextOut;
    state_->availOut = availOut;
    int r = DecompressStep(state_.get());
    nextIn = state_->nextIn;
    availIn = state_->availIn;
    nextOut = state_->nextOut;
    availOut = state_->availOut;
    return r;
  }

 private:
  std::unique_ptr<UnpackState> state_;  // zeroed, as the stub's static one
};

class LzmaReader : public StreamDecoder {
 public:
  LzmaReader() : state_(new LzmaUnpackState()) { LzmaUnpackReset(state_.get()); }
  // The LZMA state owns resources that the release call frees.
  ~LzmaReader() override { LzmaUnpackRelease(state_.get()); }
  int Step() override {
    state_->nextIn = nextIn;
    state_->availIn = availIn;
    state_->nextOut = nextOut;
    state_->availOut = availOut;
    int r = LzmaUnpackStep(state_.get());
    nextIn = state_->nextIn;
    availIn = state_->availIn;
    nextOut = state_->nextOut;
    availOut = state_->availOut;
    return r;
  }

 private:
  std::unique_ptr<LzmaUnpackState> state_;
};

}  // namespace

std::string ParseCodec(const std::string& name, const std::vector<std::pair<std::string, std::string>>& options,
                       CodecChoice* out) {
  // Starts from the default settings, so options that are not given keep their defaults. *out is
  // assigned only on success, so an error leaves it as it was.
  CodecChoice choice;
  if (name == "block-sort") {
    // Any option at all is an error for block-sort; the message names only the first one.
    if (!options.empty()) return "the block-sort compressor takes no options (found " + options[0].first + "=)";
    *out = choice;
    return std::string();
  }
  if (name != "lzma") return "unknown compressor \"" + name + "\" (expected block-sort or lzma)";
  choice.kind = CodecChoice::Lzma;
  // Options apply in order, so a repeated key keeps its last value.
  for (const auto& [key, value] : options) {
    if (key == "dictionary") {
      // A value that is not a size parses as 0, which falls below the smallest dictionary and gets
      // the same range message.
      uint64_t size = ParseSize(value);
      if (size < LzmaSmallestDictionary || size > LzmaLargestDictionary)
        return "expected a dictionary size from 64K to 256M (such as 8M), found \"" + value + "\"";
      choice.lzma.dictionary = static_cast<uint32_t>(size);
    } else if (key == "filter") {
      if (value == "x86")
        choice.lzma.x86 = true;
      else if (value == "none")
        choice.lzma.x86 = false;
      else
        return "expected filter=x86 or filter=none, found \"" + value + "\"";
    } else {
      return "unknown lzma option " + key + "= (expected dictionary= or filter=)";
    }
  }
  *out = choice;
  return std::string();
}

std::string ParseCodecOption(const std::string& text, CodecChoice* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // Splits on every comma: "lzma,dictionary=8M,filter=x86" gives the name "lzma" and two
    // options, and text without a comma is the name alone.
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<std::pair<std::string, std::string>> options;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t eq = parts[i].find('=');
    // An empty piece (two commas in a row) or a missing key ("=8M") is rejected here; an empty
    // value ("filter=") goes on to ParseCodec.
    if (eq == std::string::npos || eq == 0)
      return "expected KEY=VALUE after the compressor's name, found \"" + parts[i] + "\"";
    options.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
  }
  return ParseCodec(parts[0], options, out);
}

std::string DescribeCodec(const CodecChoice& codec) {
  if (codec.kind == CodecChoice::BlockSort) return "block-sort";
  // The filter is named only when it is on, which matches the form ParseCodecOption accepts once
  // the spaces become commas.
  return "lzma dictionary=" + SizeText(codec.lzma.dictionary) + (codec.lzma.x86 ? " filter=x86" : "");
}

uint32_t CodecBlockFlag(const CodecChoice& codec) {
  return codec.kind == CodecChoice::Lzma ? static_cast<uint32_t>(BlockFlagLzma) : 0u;
}

std::string StubFileName(const std::string& target, const CodecChoice& codec) {
  // Any target other than "x86" gets the x64 stub.
  return std::string(target == "x86" ? "kova-x86" : "kova-x64") + (codec.kind == CodecChoice::Lzma ? "-lzma" : "") +
         ".exe";
}

std::unique_ptr<StreamEncoder> MakeStreamEncoder(const CodecChoice& codec, int threads, StreamEncoder::Sink sink,
                                                 uint64_t expectedSize) {
  if (codec.kind == CodecChoice::Lzma)
    return std::unique_ptr<StreamEncoder>(new LzmaEncoder(codec.lzma, threads, std::move(sink), expectedSize));
  return std::unique_ptr<StreamEncoder>(new BlockSortEncoder(threads, std::move(sink)));
}

std::unique_ptr<StreamDecoder> MakeStreamDecoder(uint32_t blockFlags) {
  // Flags without the LZMA bit, including 0, select the block-sort decoder.
  if (blockFlags & BlockFlagLzma) return std::unique_ptr<StreamDecoder>(new LzmaReader());
  return std::unique_ptr<StreamDecoder>(new BlockSortReader());
}

std::string DescribeStreamCodec(uint32_t blockFlags, const uint8_t* streamStart, size_t available) {
  if (!(blockFlags & BlockFlagLzma)) return "block-sort";
  uint8_t filter;
  uint32_t dictionary;
  // The header is read only when enough bytes are available; a short or unreadable header is
  // reported rather than guessed at.
  if (available < LzmaStreamHeaderSize || !LzmaStreamSettings(streamStart, &filter, &dictionary))
    return "lzma, damaged stream header";
  // SizeText plus "B" gives, for example, "8MB".
  return "lzma, dictionary " + SizeText(dictionary) + "B" + std::string(filter == LzmaFilterX86 ? ", x86 filter" : "");
}

}  // namespace kovac
