// Build step: turns the page's build folder into the embedded asset table.
// Usage: embed_assets <page folder> <output .cpp> <qualified function name>
// Every file becomes a brotli-compressed entry under "/" + its relative path; every
// script gets a 'sha256-…' source for the page's security policy; every HTML document
// gets the hash sources of its inline scripts.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwick/fw/phf.h"

namespace fs = std::filesystem;
using tarnwick::fw::phf::Displacement;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hash_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &n, reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(n);
  return out;
}

struct Phf {
  std::uint64_t seed = 0;
  std::vector<Displacement> disps;
  std::vector<std::size_t> order;  // order[slot] = key index
};

Phf build_phf(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 4) / 5);
  for (std::uint64_t seed = 1;; ++seed) {
    std::vector<std::vector<std::size_t>> by_bucket(buckets);
    std::vector<tarnwick::fw::phf::Hashes> hs;
    for (std::size_t i = 0; i < n; ++i) {
      hs.push_back(tarnwick::fw::phf::hash(keys[i], seed));
      by_bucket[hs.back().g % buckets].push_back(i);
    }
    std::vector<std::size_t> bucket_order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) bucket_order[b] = b;
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](auto a, auto b) { return by_bucket[a].size() > by_bucket[b].size(); });
    std::vector<Displacement> disps(buckets, {0, 0});
    std::vector<long> slot_key(n, -1);
    bool ok = true;
    for (std::size_t b : bucket_order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::size_t> slots;
          bool clash = false;
          for (std::size_t k : by_bucket[b]) {
            std::size_t s = tarnwick::fw::phf::displace(hs[k].f1, hs[k].f2, d1, d2) % n;
            if (slot_key[s] != -1 || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              clash = true;
              break;
            }
            slots.push_back(s);
          }
          if (clash) continue;
          for (std::size_t i = 0; i < slots.size(); ++i) slot_key[slots[i]] = static_cast<long>(by_bucket[b][i]);
          disps[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    Phf out{seed, disps, {}};
    for (long k : slot_key) out.order.push_back(static_cast<std::size_t>(k));
    return out;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The first place at or after `from` where `needle` stands, ASCII letters in any case.
std::size_t find_icase(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(), needle.end(),
                        same_letter);
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// Whether the rest of an opening tag names a source: white space, "src", white space, "=".
bool names_source(std::string_view attributes) {
  for (std::size_t i = 0; i + 4 <= attributes.size(); ++i) {
    if (!is_space(attributes[i]) || find_icase(attributes.substr(i + 1, 3), "src", 0) != 0) continue;
    std::size_t k = i + 4;
    while (k < attributes.size() && is_space(attributes[k])) ++k;
    if (k < attributes.size() && attributes[k] == '=') return true;
  }
  return false;
}

// The contents of a document's inline scripts (those without a source), in order. A plain
// scan: a backtracking expression runs out of stack on a long script.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  constexpr std::string_view open = "<script", close = "</script>";
  std::size_t at = 0;
  while ((at = find_icase(html, open, at)) != std::string_view::npos) {
    std::size_t tag_end = html.find('>', at + open.size());
    if (tag_end == std::string_view::npos) break;
    if (names_source(html.substr(at + open.size(), tag_end - at - open.size()))) {
      at += open.size();
      continue;
    }
    std::size_t end = find_icase(html, close, tag_end + 1);
    if (end == std::string_view::npos) break;
    out.emplace_back(html.substr(tag_end + 1, end - tag_end - 1));
    at = end + close.size();
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string disps_text(const Phf& p) {
  std::string out;
  for (auto& d : p.disps) out += "{" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u}, ";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <page folder> <output.cpp> <namespace::function>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path root = argv[1];
  if (!fs::is_directory(root)) {
    std::cerr << "embed_assets: no page folder at " << root << "\n";
    return 1;
  }
  std::map<std::string, fs::path> files;  // sorted by path
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files["/" + fs::relative(e.path(), root).generic_string()] = e.path();
  }
  if (!files.count("/index.html")) {
    std::cerr << "embed_assets: the page folder has no index.html\n";
    return 1;
  }

  std::vector<std::string> paths, blobs, script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> documents;
  for (auto& [path, file] : files) {
    std::string bytes = read_file(file);
    paths.push_back(path);
    blobs.push_back(compress(bytes));
    if (path.ends_with(".js")) script_hashes.push_back(hash_source(bytes));
    if (path.ends_with(".html")) {
      std::vector<std::string> inline_hashes;
      for (const std::string& script : inline_scripts(bytes))
        if (!script.empty()) inline_hashes.push_back(hash_source(script));
      documents.push_back({path, inline_hashes});
    }
  }

  Phf phf = build_phf(paths);
  std::vector<std::string> doc_keys;
  for (auto& d : documents) doc_keys.push_back(d.first);
  Phf doc_phf = build_phf(doc_keys);

  std::ostringstream out;
  out << "// Generated by embed_assets from the built page; do not edit.\n"
      << "#include \"tarnwick/fw/assets.h\"\n\nnamespace {\nusing namespace tarnwick::fw;\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    out << "const unsigned char blob" << i << "[] = {";
    for (std::size_t k = 0; k < blobs[i].size(); ++k) {
      if (k % 24 == 0) out << "\n";
      out << static_cast<int>(static_cast<unsigned char>(blobs[i][k])) << ",";
    }
    out << "0};\n";
  }
  out << "const AssetEntry entries[] = {\n";
  for (std::size_t k : phf.order)
    out << "  {" << cpp_string(paths[k]) << ", blob" << k << ", " << blobs[k].size() << "},\n";
  out << "};\nconst phf::Displacement displacements[] = {" << disps_text(phf) << "};\n";
  out << "const std::string_view script_hashes[] = {";
  for (auto& h : script_hashes) out << cpp_string(h) << ", ";
  out << "\"\"};\n";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    out << "const std::string_view doc_hashes" << i << "[] = {";
    for (auto& h : documents[i].second) out << cpp_string(h) << ", ";
    out << "\"\"};\n";
  }
  out << "const DocumentHashes documents[] = {\n";
  for (std::size_t k : doc_phf.order)
    out << "  {" << cpp_string(documents[k].first) << ", std::span<const std::string_view>(doc_hashes" << k << ", "
        << documents[k].second.size() << ")},\n";
  out << "};\nconst phf::Displacement document_displacements[] = {" << disps_text(doc_phf) << "};\n}  // namespace\n\n";
  std::string qualified = argv[3];
  auto sep = qualified.rfind("::");
  std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
  std::string fn = sep == std::string::npos ? qualified : qualified.substr(sep + 2);
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "const tarnwick::fw::AssetTable& " << fn << "() {\n"
      << "  static const tarnwick::fw::AssetTable table{entries, " << phf.seed
      << "ull, displacements, std::span<const std::string_view>(script_hashes, " << script_hashes.size()
      << "), documents, " << doc_phf.seed << "ull, document_displacements};\n  return table;\n}\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";

  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << out.str();
    if (!f) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, argv[2]);
  return 0;
}
