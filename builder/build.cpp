#include "builder/build.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/block_writer.h"
#include "builder/compiler.h"
#include "builder/lexer.h"
#include "builder/payload.h"

namespace fs = std::filesystem;

namespace kovac {

void PredefinedDefines(Preprocessor& pp, const CompileOptions& options) {
  pp.SetDefine("CR", "\r");
  pp.SetDefine("LF", "\n");
  pp.SetDefine("CRLF", "\r\n");
  pp.SetDefine("TAB", "\t");
  pp.SetDefine("QUOTE", "\"");
  pp.SetDefine("KOVA_VERSION", KOVA_VERSION);
  pp.SetDefine("KOVA_TARGET", options.target);
  for (auto& [k, v] : options.defines) pp.SetDefine(k, v);
}

namespace {

bool Compile(Preprocessor& pp, Diagnostics& diag, Program& program) {
  if (diag.ErrorCount() == 0) {
    Compiler c(diag, pp, program);
    c.Run();
  }
  return diag.ErrorCount() == 0;
}

std::string FormatBytes(uint64_t n) {
  char buf[64];
  if (n < 10 * 1024)
    std::snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)n);
  else if (n < 10ull * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KB", n / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", n / (1024.0 * 1024.0));
  return buf;
}

// A one-line progress bar on stderr, redrawn when the percentage changes.
struct ProgressBar {
  std::string label;
  int last = -1;
  bool drawn = false;
  void Update(uint64_t done, uint64_t total) {
    int pct = total ? (int)(done * 100 / total) : 100;
    if (pct > 100) pct = 100;
    if (pct == last) return;
    last = pct;
    char bar[41];
    int fill = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r%-12s [%s] %3d%%  %s", label.c_str(), bar, pct, FormatBytes(done).c_str());
    std::fflush(stderr);
    drawn = true;
  }
  void Done() {
    if (drawn) std::fprintf(stderr, "\r%-80s\r", "");
    drawn = false;
  }
};

std::vector<uint8_t> ReadStub(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError("cannot read the stub \"" + path + "\"");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw BuildError("the stub \"" + path + "\" is empty");
  if (bytes.size() > 64u * 1024 * 1024) throw BuildError("the stub \"" + path + "\" is too large");
  return bytes;
}

uint64_t PaddedStub(size_t n) { return (n + DataBlockAlign - 1) / DataBlockAlign * DataBlockAlign; }

// Writes one data block: the header item, then the items in order.
uint64_t WriteBlock(std::FILE* out, const std::vector<uint8_t>& stub, const LinkedPart& part,
                    WriterOptions options, ProgressBar* bar) {
  options.expectedStreamSize = part.streamSize;
  if (bar) options.progress = [bar](uint64_t done, uint64_t total) { bar->Update(done, total); };
  DataBlockWriter w(out, stub, (int32_t)part.header.size(), options);
  w.AddItem(part.header.data(), part.header.size());
  for (const StreamItem& item : part.items) {
    if (item.kind == StreamItem::Bytes)
      w.AddItem(item.bytes.data(), item.bytes.size());
    else
      w.AddFileItem(item.path, item.size);
  }
  uint64_t n = w.Finish();
  if (bar) bar->Done();
  return n;
}

}  // namespace

uint64_t CompressedBound(uint64_t n) {
  // Block-sorting output grows by well under 2% on data that does not
  // compress, plus a block header of at most a few hundred bytes.
  uint64_t blocks = n / 900000 + 1;
  return n + n / 50 + blocks * 1024 + 64;
}

bool CompileScriptFile(const std::string& path, const CompileOptions& options, Diagnostics& diag,
                       Program& program) {
  Preprocessor pp(diag);
  PredefinedDefines(pp, options);
  if (!pp.ReadFile(path)) return false;
  return Compile(pp, diag, program);
}

bool CompileScriptText(const std::string& name, const std::string& text, const std::string& baseDir,
                       const CompileOptions& options, Diagnostics& diag, Program& program) {
  Preprocessor pp(diag);
  PredefinedDefines(pp, options);
  pp.ReadText(name, text, baseDir);
  return Compile(pp, diag, program);
}

bool CompileToHeader(const std::string& text, const std::string& baseDir, Diagnostics& diag,
                     std::string* header, std::string* uninstallerHeader) {
  Program program;
  if (!CompileScriptText("script.kvs", text, baseDir, CompileOptions(), diag, program)) return false;
  if (uninstallerHeader && program.hasUninstaller) {
    LinkedPart un;
    if (!LinkPart(program, program.uninstaller, diag, LinkInput(), &un)) return false;
    *uninstallerHeader = un.header;
  }
  LinkInput in;
  in.uninstallerBlockSize = 0;
  LinkedPart inst;
  if (!LinkPart(program, program.installer, diag, in, &inst)) return false;
  *header = inst.header;
  return true;
}

std::string FindStub(const BuildOptions& options, std::string* error) {
  const char* file = options.compile.target == "x86" ? "kova-x86.exe" : "kova-x64.exe";
  if (!options.stubPath.empty()) {
    if (fs::is_regular_file(options.stubPath)) return options.stubPath;
    *error = "the stub \"" + options.stubPath + "\" does not exist";
    return std::string();
  }
  std::vector<fs::path> tries;
  if (const char* env = std::getenv("KOVA_STUB_DIR")) tries.push_back(fs::path(env) / file);
  if (!options.toolPath.empty()) {
    fs::path dir = fs::path(options.toolPath).parent_path();
    if (dir.empty()) dir = ".";
    tries.push_back(dir / ".." / "share" / "kova" / "stubs" / file);
    tries.push_back(dir / ".." / "dist" / "share" / "kova" / "stubs" / file);
  }
  std::string list;
  for (const fs::path& p : tries) {
    if (fs::is_regular_file(p)) return p.lexically_normal().string();
    list += "\n  " + p.lexically_normal().string();
  }
  *error = std::string("cannot find the stub ") + file + " (give it with --stub FILE); looked in:" + list;
  return std::string();
}

bool BuildInstaller(const BuildOptions& options, Diagnostics& diag, BuildSummary* summary) {
  auto started = std::chrono::steady_clock::now();
  Program program;
  if (!CompileScriptFile(options.script, options.compile, diag, program)) return false;

  std::string output = options.output;
  if (output.empty()) output = fs::path(options.script).stem().string() + ".exe";
  std::error_code ec;
  if (fs::equivalent(output, options.script, ec)) {
    diag.Error(SourcePos{}, "the output file would replace the script itself");
    return false;
  }
  std::string stubError;
  std::string stubPath = FindStub(options, &stubError);
  if (stubPath.empty()) {
    diag.Error(SourcePos{}, stubError);
    return false;
  }
  try {
    std::vector<uint8_t> stub = ReadStub(stubPath);
    uint64_t padded = PaddedStub(stub.size());
    auto tooLarge = [&](uint64_t stream, const char* what) {
      uint64_t bound = padded + DataBlockHeaderSize + CompressedBound(stream) + CrcTrailerSize;
      if (stream > options.sizeLimit || bound > options.sizeLimit) {
        diag.Error(SourcePos{}, std::string("the ") + what + " is too large: its data come to " +
                                    std::to_string(stream) + " bytes, and an installer can hold at most " +
                                    std::to_string(options.sizeLimit) +
                                    " bytes (the format's 2 GB limit); leave out or split the largest files");
        return true;
      }
      return false;
    };
    ProgressBar bar;
    ProgressBar* barPtr = options.progress ? &bar : nullptr;

    // The uninstaller first: its data block becomes one item of the
    // installer, and its size fixes the data offsets behind it.
    std::unique_ptr<TempFile> unBlock;
    LinkInput in;
    if (program.hasUninstaller && program.installer.usesUninstaller) {
      LinkedPart un;
      if (!LinkPart(program, program.uninstaller, diag, LinkInput(), &un)) return false;
      if (tooLarge(un.streamSize, "uninstaller")) return false;
      unBlock.reset(new TempFile());
      std::FILE* f = std::fopen(unBlock->Path().c_str(), "wb");
      if (!f) throw BuildError("cannot write the temporary file \"" + unBlock->Path() + "\"");
      WriterOptions wo;
      wo.flags = BlockFlagUninstaller | program.blockFlags;
      wo.threads = options.threads;
      wo.outputName = "the uninstaller";
      wo.stubForCrcOnly = true;
      wo.sizeLimit = options.sizeLimit;
      bar.label = "uninstaller";
      uint64_t n;
      try {
        n = WriteBlock(f, stub, un, wo, barPtr);
      } catch (...) {
        std::fclose(f);
        throw;
      }
      if (std::fclose(f) != 0) throw BuildError("cannot write the temporary file \"" + unBlock->Path() + "\"");
      in.uninstallerBlockPath = unBlock->Path();
      in.uninstallerBlockSize = n;
    }
    LinkedPart inst;
    if (!LinkPart(program, program.installer, diag, in, &inst)) return false;
    if (tooLarge(inst.streamSize, "installer")) return false;
    // Writing the installer over one of its own files would lose that file.
    for (const StreamItem& item : inst.items) {
      if (item.kind == StreamItem::File && fs::equivalent(output, item.path, ec)) {
        diag.Error(SourcePos{}, "the output file \"" + output + "\" is one of the files the installer carries");
        return false;
      }
    }

    fs::path outDir = fs::path(output).parent_path();
    TempFile temp(outDir.empty() ? std::string(".") : outDir.string());
    std::FILE* f = std::fopen(temp.Path().c_str(), "wb");
    if (!f) throw BuildError("cannot write \"" + output + "\"");
    WriterOptions wo;
    wo.flags = program.blockFlags;
    wo.threads = options.threads;
    wo.outputName = output;
    wo.sizeLimit = options.sizeLimit;
    bar.label = "compressing";
    uint64_t written;
    try {
      written = WriteBlock(f, stub, inst, wo, barPtr);
    } catch (...) {
      std::fclose(f);
      throw;
    }
    if (std::fclose(f) != 0) throw BuildError("cannot write \"" + output + "\"");
    temp.CommitAs(output);

    if (summary) {
      summary->output = output;
      summary->files = inst.files;
      summary->sharedFiles = inst.sharedItems;
      summary->inputBytes = inst.streamSize;
      summary->outputBytes = written;
      summary->stubBytes = padded;
      summary->seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      summary->warnings = diag.WarningCount();
    }
    return true;
  } catch (const BuildError& e) {
    diag.Error(SourcePos{}, e.what());
    return false;
  }
}

}  // namespace kovac
