/*
 * Serves as the reference the tests compare against: liblzma encodes and decodes this project's
 * LZMA stream format, and the project's own decoder is driven in pieces of chosen sizes.
 * EncodeStream writes a two-byte header, then one raw LZMA2 encoding per segment with its end
 * marker stripped, then a single end marker. DecodeStream splits a stream again at each dictionary
 * reset, using SegmentEnd. It decodes each segment with a fresh liblzma decoder whose x86 start
 * offset is the output length so far. Chunks and ResetsDictionary read the chunk framing, and
 * DecodeWithKova feeds LzmaUnpackStep through an input step and an output window.
 */
#include "tests/lzma/lzma_oracle.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "datablock/layout.h"
#include "decompress/lzma_stream.h"

namespace lzma_oracle {

namespace {

// Codes are tried from 0 upward, so the result is the smallest code whose dictionary is at least
// `size`; nothing above LzmaMaxDictionaryCode is accepted.
uint8_t DictionaryCode(uint32_t size) {
  for (uint8_t code = 0; code <= LzmaMaxDictionaryCode; code++)
    if (LzmaDictionarySize(code) >= size) return code;
  throw std::runtime_error("dictionary too large");
}

// Walks the chunk framing from `at` to the end of the segment that starts
// there: the next dictionary reset or the end marker.
size_t SegmentEnd(const Bytes& s, size_t at, bool* ok) {
  *ok = true;
  // The segment's own opening chunk resets the dictionary, so a reset ends the segment only from
  // the second chunk on.
  bool first = true;
  while (at < s.size()) {
    uint8_t c = s[at];
    if (c == LzmaChunkEnd) return at;
    if (ResetsDictionary(c) && !first) return at;
    first = false;
    if (c == LzmaChunkStoredReset || c == LzmaChunkStored) {
      if (at + 3 > s.size()) break;
      // A stored chunk has three header bytes and a big-endian size minus one; size bytes 00 0F
      // mean 16 data bytes, so `at` advances by 19.
      at += 3 + ((size_t)s[at + 1] << 8 | s[at + 2]) + 1;
    } else if (c >= LzmaChunkLzma) {
      if (at + 5 > s.size()) break;
      // An LZMA chunk has a control byte, two unpacked-size bytes and two packed-size bytes, then
      // a properties byte when the control is 0xC0 or above, then packed size plus one bytes.
      at += 5 + (c >= 0xC0 ? 1 : 0) + ((size_t)s[at + 3] << 8 | s[at + 4]) + 1;
    } else {
      // Any other control byte below LzmaChunkLzma is not a chunk kind, so the framing is reported
      // as broken.
      break;
    }
  }
  *ok = false;
  return s.size();
}

}  // namespace

Bytes EncodeSegment(const uint8_t* data, size_t size, const Settings& settings, uint32_t position,
                    size_t preset) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, settings.preset)) throw std::runtime_error("bad preset");
  options.dict_size = settings.dictionary;
  // `preset` bytes just before `data` become liblzma's preset dictionary, so matches can reach
  // back into earlier segments; they must lie in the same buffer.
  if (preset) {
    options.preset_dict = data - preset;
    options.preset_dict_size = (uint32_t)preset;
  }
  if (settings.lc >= 0) options.lc = settings.lc;
  if (settings.lp >= 0) options.lp = settings.lp;
  if (settings.pb >= 0) options.pb = settings.pb;
  lzma_options_bcj bcj = {position};
  lzma_filter filters[3];
  int n = 0;
  if (settings.x86) filters[n++] = {LZMA_FILTER_X86, &bcj};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  // If incompressible input outgrows this margin, lzma_raw_buffer_encode fails and the exception
  // below is thrown.
  Bytes out(size + size / 16 + 4096);
  size_t used = 0;
  lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &used, out.size());
  if (r != LZMA_OK) throw std::runtime_error("liblzma encoder failed: " + std::to_string(r));
  // liblzma ends its LZMA2 output with the end marker; dropping it lets segments be joined, with
  // one marker appended by the caller.
  if (used == 0 || out[used - 1] != LzmaChunkEnd) throw std::runtime_error("no end marker");
  out.resize(used - 1);
  return out;
}

Bytes EncodeStream(const Bytes& data, const Settings& settings) {
  Bytes s = StreamHeader(settings.x86 ? LzmaFilterX86 : LzmaFilterNone, DictionaryCode(settings.dictionary));
  // Without a segment size the step exceeds the input, giving one segment; empty input gives only
  // the header and the end marker.
  size_t step = settings.segment ? settings.segment : data.size() + 1;
  Settings each = settings;
  const Bytes* input = &data;
  Bytes filtered;
  // The x86 filter has to run on across segment boundaries, so the whole input is filtered once
  // from offset 0 and the segments are encoded without it.
  if (settings.continued && settings.x86) {
    filtered = X86Encoded(data, 0);
    input = &filtered;
    each.x86 = false;
  }
  for (size_t at = 0; at < data.size(); at += step) {
    size_t n = std::min(step, data.size() - at);
    // The preset is capped at the dictionary: at offset 300000 with a 262144-byte dictionary it is
    // 262144.
    size_t preset = settings.continued ? std::min<size_t>(at, settings.dictionary) : 0;
    Bytes seg = EncodeSegment(input->data() + at, n, each, (uint32_t)at, preset);
    s.insert(s.end(), seg.begin(), seg.end());
  }
  s.push_back(LzmaChunkEnd);
  return s;
}

bool DecodeStream(const Bytes& s, Bytes* out, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  out->clear();
  if (s.size() < 3) return fail("short");
  uint8_t filter;
  uint32_t dictionary;
  if (!LzmaStreamSettings(s.data(), &filter, &dictionary)) return fail("header");
  size_t at = LzmaStreamHeaderSize;
  while (at < s.size() && s[at] != LzmaChunkEnd) {
    bool ok;
    size_t end = SegmentEnd(s, at, &ok);
    if (!ok) return fail("framing");
    Bytes segment(s.begin() + at, s.begin() + end);
    // Each segment is decoded on its own, so it gets an end marker to make a complete LZMA2 stream
    // for liblzma.
    segment.push_back(LzmaChunkEnd);
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    options.dict_size = dictionary;
    lzma_options_bcj bcj = {(uint32_t)out->size()};
    lzma_filter filters[3];
    int n = 0;
    if (filter == LzmaFilterX86) filters[n++] = {LZMA_FILTER_X86, &bcj};
    filters[n++] = {LZMA_FILTER_LZMA2, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return fail("decoder init");
    strm.next_in = segment.data();
    strm.avail_in = segment.size();
    Bytes buffer(1 << 16);
    lzma_ret r;
    do {
      strm.next_out = buffer.data();
      strm.avail_out = buffer.size();
      r = lzma_code(&strm, LZMA_FINISH);
      out->insert(out->end(), buffer.data(), buffer.data() + (buffer.size() - strm.avail_out));
    } while (r == LZMA_OK);
    // A segment counts as decoded only when liblzma reached its end and used every byte, the added
    // marker included.
    bool clean = r == LZMA_STREAM_END && strm.avail_in == 0;
    lzma_end(&strm);
    if (!clean) return fail("liblzma: " + std::to_string(r));
    at = end;
  }
  // Exactly one end marker must follow the last segment, with nothing after it.
  if (at + 1 != s.size()) return fail("end marker");
  return true;
}

Bytes X86Encoded(const Bytes& data, uint32_t position) {
  // liblzma applies its x86 filter only in front of an LZMA2 encoder:
  // encode with both, then undo the LZMA2 part alone.
  Settings settings;
  settings.x86 = true;
  settings.preset = 0;
  Bytes packed = EncodeSegment(data.data(), data.size(), settings, position);
  packed.push_back(LzmaChunkEnd);
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = settings.dictionary;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Undoing only the LZMA2 part gives the x86-filtered bytes, which are as long as the input.
  Bytes out(data.size());
  size_t inPos = 0, outPos = 0;
  lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, packed.data(), &inPos, packed.size(), out.data(), &outPos,
                                      out.size());
  if (r != LZMA_OK || outPos != data.size()) throw std::runtime_error("liblzma could not undo its LZMA2 part");
  return out;
}

bool ResetsDictionary(uint8_t c) { return c == LzmaChunkStoredReset || c >= LzmaChunkLzmaDictReset; }

std::vector<Chunk> Chunks(const Bytes& s) {
  std::vector<Chunk> chunks;
  size_t at = LzmaStreamHeaderSize, position = 0;
  while (at < s.size() && s[at] != LzmaChunkEnd) {
    uint8_t c = s[at];
    chunks.push_back({c, position, at});
    if (c < LzmaChunkLzma) {
      size_t n = ((size_t)s[at + 1] << 8 | s[at + 2]) + 1;
      position += n;
      at += 3 + n;
    } else {
      // The unpacked size has 21 bits, the low five control bits and two bytes, plus one; control
      // 0xE0 with 1F FF gives 8192.
      position += ((size_t)(c & 0x1F) << 16 | (size_t)s[at + 1] << 8 | s[at + 2]) + 1;
      at += 5 + (c >= 0xC0 ? 1 : 0) + ((size_t)s[at + 3] << 8 | s[at + 4]) + 1;
    }
  }
  return chunks;
}

Bytes StreamHeader(uint8_t filter, uint8_t dictionaryCode) { return Bytes{filter, dictionaryCode}; }

Bytes StoredChunk(const Bytes& data, bool resetDictionary) {
  Bytes c(3 + data.size());
  c[0] = resetDictionary ? LzmaChunkStoredReset : LzmaChunkStored;
  // The size field holds the length minus one, so 16 bytes of data are written as 00 0F.
  c[1] = (uint8_t)((data.size() - 1) >> 8);
  c[2] = (uint8_t)(data.size() - 1);
  std::copy(data.begin(), data.end(), c.begin() + 3);
  return c;
}

int DecodeWithKova(const Bytes& stream, Bytes* out, size_t inStep, size_t outStep) {
  std::unique_ptr<LzmaUnpackState> s(new LzmaUnpackState());
  LzmaUnpackReset(s.get());
  out->clear();
  Bytes window(outStep);
  size_t at = 0;
  int r = 0;
  for (;;) {
    size_t n = std::min(inStep, stream.size() - at);
    s->nextIn = stream.data() + at;
    s->availIn = (uint32_t)n;
    at += n;
    bool progress = false;
    do {
      s->nextOut = window.data();
      s->availOut = (uint32_t)window.size();
      r = LzmaUnpackStep(s.get());
      size_t produced = window.size() - s->availOut;
      out->insert(out->end(), window.data(), window.data() + produced);
      if (produced) progress = true;
      if (r != 0) break;
    } while (s->availIn || s->availOut == 0);
    if (r != 0) break;
    if (n == 0 && !progress) break;  // the input is used up without an end
  }
  LzmaUnpackRelease(s.get());
  // The result is the last LzmaUnpackStep value: the tests treat 4 as a finished stream and -4 as
  // refused damage.
  return r;
}

}  // namespace lzma_oracle
