/*
 * Turns a script into an installer file. The script is preprocessed with built-in and caller-given
 * symbols, compiled into a Program, and each part is linked into a header item plus a list of
 * stream items. BuildInstaller checks the output path and picks the codec and stub. It writes the
 * uninstaller's data block to a temporary file first, because its size feeds the installer's link.
 * It then writes the stub and the installer block to a temporary file in the output's folder,
 * stamps the checksum, optionally signs, and commits the file as the output. A BuildError thrown
 * along the way becomes a single diagnostic.
 */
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
#include "builder/path_text.h"
#include "builder/payload.h"
#include "builder/pe/stub_resources.h"
#include "builder/sign.h"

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
  // The caller's defines are set after the built-in ones.
  for (auto& [k, v] : options.defines) pp.SetDefine(k, v);
}

namespace {

bool Compile(Preprocessor& pp, const CompileOptions& options, Diagnostics& diag, Program& program) {
  program.pluginTarget = options.target;      // plug-ins (plugin_calls.cpp)
  program.pluginDirs = options.pluginDirs;
  // Compiling is skipped when errors are already reported, such as from preprocessing. Success
  // means no errors, so warnings alone never fail a build.
  if (diag.ErrorCount() == 0) {
    Compiler c(diag, pp, program);
    c.Run();
  }
  return diag.ErrorCount() == 0;
}

// Below 10240 the count is shown in bytes and below 10 MiB in KB, otherwise in MB, with one
// decimal for KB and MB; 15360 gives "15.0 KB".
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
    // A total of 0 counts as finished, and the percentage is capped at 100.
    int pct = total ? (int)(done * 100 / total) : 100;
    if (pct > 100) pct = 100;
    if (pct == last) return;
    last = pct;
    char bar[41];
    // 40 cells, one per 2.5 percent, so 50% fills 20 of them.
    int fill = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
    bar[40] = 0;
    // The leading carriage return redraws the same terminal line.
    std::fprintf(stderr, "\r%-12s [%s] %3d%%  %s", label.c_str(), bar, pct, FormatBytes(done).c_str());
    std::fflush(stderr);
    drawn = true;
  }
  void Done() {
    // Blanks the bar with 80 spaces and returns the cursor to the start of the line.
    if (drawn) std::fprintf(stderr, "\r%-80s\r", "");
    drawn = false;
  }
};

std::vector<uint8_t> ReadStub(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError("cannot read the stub \"" + path + "\"");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw BuildError("the stub \"" + path + "\" is empty");
  // The stub must be non-empty and at most 64 MiB.
  if (bytes.size() > 64u * 1024 * 1024) throw BuildError("the stub \"" + path + "\" is too large");
  return bytes;
}

// Rounds up to the next multiple of DataBlockAlign; with 512, 1000 becomes 1024 and 1024 stays
// 1024.
uint64_t PaddedStub(size_t n) { return (n + DataBlockAlign - 1) / DataBlockAlign * DataBlockAlign; }

// Writes one data block: the header item, then the items in order.
uint64_t WriteBlock(std::FILE* out, const std::vector<uint8_t>& stub, const LinkedPart& part,
                    WriterOptions options, ProgressBar* bar) {
  // options is a copy, so the progress hook and the expected size set here stay local to this
  // block.
  options.expectedStreamSize = part.streamSize;
  if (bar) options.progress = [bar](uint64_t done, uint64_t total) { bar->Update(done, total); };
  // The writer is told the header item's size so that it can check the first item.
  DataBlockWriter w(out, stub, (int32_t)part.header.size(), options);
  w.AddItem(part.header.data(), part.header.size());
  for (const StreamItem& item : part.items) {
    // Byte items are added from memory, and file items are read in pieces and must still have the
    // size recorded at link time.
    if (item.kind == StreamItem::Bytes)
      w.AddItem(item.bytes.data(), item.bytes.size());
    else
      w.AddFileItem(item.path, item.size);
  }
  uint64_t n = w.Finish();
  // The bar is cleared only after a successful Finish.
  if (bar) bar->Done();
  return n;
}

}  // namespace

uint64_t CompressedBound(uint64_t n) {
  // Block-sorting output grows by well under 2% on data that does not
  // compress, plus a block header of at most a few hundred bytes.
  uint64_t blocks = n / 900000 + 1;
  // Example: for 1,800,000 bytes, blocks = 3 and the bound is 1,800,000 + 36,000 + 3,072 + 64 =
  // 1,839,136.
  return n + n / 50 + blocks * 1024 + 64;
}

bool CompileScriptFile(const std::string& path, const CompileOptions& options, Diagnostics& diag,
                       Program& program) {
  Preprocessor pp(diag);
  PredefinedDefines(pp, options);
  // A file that cannot be read ends the call before compiling.
  if (!pp.ReadFile(path)) return false;
  return Compile(pp, options, diag, program);
}

bool CompileScriptText(const std::string& name, const std::string& text, const std::string& baseDir,
                       const CompileOptions& options, Diagnostics& diag, Program& program) {
  Preprocessor pp(diag);
  PredefinedDefines(pp, options);
  pp.ReadText(name, text, baseDir);
  return Compile(pp, options, diag, program);
}

bool CompileToHeader(const std::string& text, const std::string& baseDir, Diagnostics& diag,
                     std::string* header, std::string* uninstallerHeader,
                     const CompileOptions& options) {
  Program program;
  // The text is compiled under the name "script.kvs".
  if (!CompileScriptText("script.kvs", text, baseDir, options, diag, program)) return false;
  // The uninstaller is linked only when the caller asks for its header and the script has one.
  if (uninstallerHeader && program.hasUninstaller) {
    LinkedPart un;
    if (!LinkPart(program, program.uninstaller, diag, LinkInput(), &un)) return false;
    *uninstallerHeader = un.header;
  }
  LinkInput in;
  // No uninstaller block is written here, so the installer is linked as if that block were empty.
  in.uninstallerBlockSize = 0;
  LinkedPart inst;
  if (!LinkPart(program, program.installer, diag, in, &inst)) return false;
  *header = inst.header;
  return true;
}

std::string FindStub(const BuildOptions& options, std::string* error, const CodecChoice& codec) {
  const std::string name = StubFileName(options.compile.target, codec);  // LZMA hook
  const char* file = name.c_str();
  // An explicit stub path is used as given or fails; it is never searched for.
  if (!options.stubPath.empty()) {
    if (fs::is_regular_file(PathOf(options.stubPath))) return options.stubPath;
    *error = "the stub \"" + options.stubPath + "\" does not exist";
    return std::string();
  }
  std::vector<fs::path> tries;
  // Search order: the KOVA_STUB_DIR folder, then two folders relative to the tool's own location.
  if (const char* env = std::getenv("KOVA_STUB_DIR")) tries.push_back(PathOf(env) / file);
  if (!options.toolPath.empty()) {
    fs::path dir = PathOf(options.toolPath).parent_path();
    // A bare tool name with no folder resolves against the current directory.
    if (dir.empty()) dir = ".";
    tries.push_back(dir / ".." / "share" / "kova" / "stubs" / file);
    tries.push_back(dir / ".." / "dist" / "share" / "kova" / "stubs" / file);
  }
  std::string list;
  for (const fs::path& p : tries) {
    if (fs::is_regular_file(p)) return TextOf(p.lexically_normal());
    list += "\n  " + TextOf(p.lexically_normal());
  }
  *error = std::string("cannot find the stub ") + file + " (give it with --stub FILE); looked in:" + list;
  return std::string();
}

bool BuildInstaller(const BuildOptions& options, Diagnostics& diag, BuildSummary* summary) {
  auto started = std::chrono::steady_clock::now();
  Program program;
  CompileOptions compile = options.compile;  // with the installed plug-ins (plugin_calls.cpp)
  // Installed plug-in folders are appended after the caller's own.
  for (const std::string& d : InstalledPluginDirs(options.toolPath, options.stubPath)) compile.pluginDirs.push_back(d);
  if (!CompileScriptFile(options.script, compile, diag, program)) return false;

  std::string output = options.output;
  // With no output given, "setup.kvs" produces "setup.exe".
  if (output.empty()) output = TextOf(PathOf(options.script).stem()) + ".exe";
  std::error_code ec;
  // With ec supplied, an output that does not exist yet simply compares as different.
  if (fs::equivalent(PathOf(output), PathOf(options.script), ec)) {
    diag.Error(SourcePos{}, "the output file would replace the script itself");
    return false;
  }
  // The installer is written to a temporary file that then replaces the
  // output: only a file may be replaced, never a device, a pipe or a folder.
  fs::file_status st = fs::status(PathOf(output), ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
    const char* what = fs::is_directory(st)                               ? "a folder"
                       : fs::is_fifo(st)                                  ? "a pipe"
                       : fs::is_character_file(st) || fs::is_block_file(st) ? "a device"
                                                                          : "not a regular file";
    diag.Error(SourcePos{}, "the output \"" + output + "\" is " + what +
                                "; kovac writes installers only to files (give another name with -o)");
    return false;
  }
  // ---- LZMA hook: --compressor overrides the script's compressor ----
  if (!options.compressor.empty()) {
    // The override is applied before FindStub, because the stub's file name depends on the codec.
    std::string error = ParseCodecOption(options.compressor, &program.codec);
    if (!error.empty()) {
      diag.Error(SourcePos{}, "--compressor: " + error);
      return false;
    }
  }
  // --sign wins over the script's sign-command.
  const std::string signCommand = !options.signCommand.empty() ? options.signCommand : program.signCommand;
  std::string stubError;
  std::string stubPath = FindStub(options, &stubError, program.codec);
  if (stubPath.empty()) {
    diag.Error(SourcePos{}, stubError);
    return false;
  }
  try {
    // The stub copy gets the installer's own resources (builder/pe).
    PublishedStub published = PublishStub(ReadStub(stubPath), program.resources, "the stub \"" + stubPath + "\"");
    const std::vector<uint8_t>& stub = published.bytes;
    uint64_t padded = PaddedStub(stub.size());
    // Reports an error and returns true when the stream, or the worst case for the whole file
    // built from CompressedBound, passes sizeLimit.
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
    // A null bar pointer leaves progress reporting off.
    ProgressBar* barPtr = options.progress ? &bar : nullptr;

    // The uninstaller first: its data block becomes one item of the
    // installer, and its size fixes the data offsets behind it.
    std::unique_ptr<TempFile> unBlock, unSigned;
    LinkInput in;
    // The uninstaller is built only when the script defines one and the installer actually uses
    // it.
    if (program.hasUninstaller && program.installer.usesUninstaller) {
      LinkedPart un;
      if (!LinkPart(program, program.uninstaller, diag, LinkInput(), &un)) return false;
      if (tooLarge(un.streamSize, "uninstaller")) return false;
      unBlock.reset(new TempFile());
      std::FILE* f = std::fopen(unBlock->Path().c_str(), "wb");
      if (!f) throw BuildError("cannot write the temporary file \"" + unBlock->Path() + "\"");
      WriterOptions wo;
      wo.flags = BlockFlagUninstaller | program.blockFlags;
      wo.codec = program.codec;  // LZMA hook
      wo.threads = options.threads;
      wo.outputName = "the uninstaller";
      // The block file holds no stub, but its offsets and CRC are computed as if the uninstaller
      // stub came before it.
      wo.stubForCrcOnly = true;
      wo.sizeLimit = options.sizeLimit;
      bar.label = "uninstaller";
      uint64_t n;
      try {
        n = WriteBlock(f, published.uninstallerStub, un, wo, barPtr);
      } catch (...) {
        std::fclose(f);
        throw;
      }
      if (std::fclose(f) != 0) throw BuildError("cannot write the temporary file \"" + unBlock->Path() + "\"");
      in.uninstallerBlockPath = unBlock->Path();
      in.uninstallerBlockSize = n;
      // The patch list describes how the installer rewrites its stub into the uninstaller's stub.
      in.stubPatchList = UninstallerPatchList(published, unBlock->Path());
      if (!signCommand.empty()) {
        // The installer then carries the signed uninstaller: header patches
        // and the block followed by the certificate table.
        unSigned.reset(new TempFile());
        SignUninstaller(signCommand, stub, &in.stubPatchList, unBlock->Path(), unSigned->Path());
        in.uninstallerBlockPath = unSigned->Path();
        // Signing changes the block's size, so the size is taken from the signed file.
        in.uninstallerBlockSize = (uint64_t)fs::file_size(PathOf(unSigned->Path()));
      }
    }
    LinkedPart inst;
    // The installer's link receives the uninstaller block's path and size through in.
    if (!LinkPart(program, program.installer, diag, in, &inst)) return false;
    if (tooLarge(inst.streamSize, "installer")) return false;
    // Writing the installer over one of its own files would lose that file.
    for (const StreamItem& item : inst.items) {
      // With ec supplied, carried files that do not exist compare as different instead of
      // throwing.
      if (item.kind == StreamItem::File && fs::equivalent(PathOf(output), PathOf(item.path), ec)) {
        diag.Error(SourcePos{}, "the output file \"" + output + "\" is one of the files the installer carries");
        return false;
      }
    }

    fs::path outDir = PathOf(output).parent_path();
    TempFile temp(outDir.empty() ? std::string(".") : TextOf(outDir));
    std::FILE* f = std::fopen(temp.Path().c_str(), "wb");
    if (!f) throw BuildError("cannot write \"" + output + "\"");
    WriterOptions wo;
    wo.flags = program.blockFlags;
    wo.codec = program.codec;  // LZMA hook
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
    // The checksum is stamped before signing, so the signature covers the final checksum.
    SetFileChecksum(temp.Path(), published.checksumOffset);
    if (!signCommand.empty()) {
      SignFile(signCommand, temp.Path(), "the installer");
      // Signing adds to the file, so the reported size is measured again.
      written = (uint64_t)fs::file_size(PathOf(temp.Path()));
    }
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
      // 2 when both installer and uninstaller were signed, 1 when only the installer was, 0
      // without a sign command.
      summary->signedFiles = signCommand.empty() ? 0 : unSigned ? 2 : 1;
    }
    return true;
  } catch (const BuildError& e) {
    diag.Error(SourcePos{}, e.what());
    return false;
  }
}

}  // namespace kovac
