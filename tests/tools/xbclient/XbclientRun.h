#pragma once

// Runs xbclient for the suites of this folder: as a process of its own, or inside a
// shell for pipes and redirections, with files in a scratch folder.

#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace ondrelxb::testing {

struct Run {
  int status;
  std::string out, err;
  std::chrono::steady_clock::duration took;
};

inline Run Xbc(const std::vector<std::string>& args, ChildProcess::EnvChanges env = {}) {
  env.emplace("XB_PASSWORD", XbsimServer::kPassword);
  const auto start = std::chrono::steady_clock::now();
  ChildProcess process(XBCLIENT_PATH, args, env);
  const int status = process.Finish();
  return {status, process.out, process.err, std::chrono::steady_clock::now() - start};
}

// `script` runs in bash with $XBC naming the program and pipefail on.
inline Run Shell(const std::string& script, ChildProcess::EnvChanges env = {}) {
  env.emplace("XB_PASSWORD", XbsimServer::kPassword);
  env.emplace("XBC", XBCLIENT_PATH);
  const auto start = std::chrono::steady_clock::now();
  ChildProcess process("/bin/bash", {"--norc", "--noprofile", "-c", "set -o pipefail; " + script}, env);
  const int status = process.Finish();
  return {status, process.out, process.err, std::chrono::steady_clock::now() - start};
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

inline std::string FromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "(not base64)";
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

// A folder of its own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xbclient-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ondrelxb::testing
