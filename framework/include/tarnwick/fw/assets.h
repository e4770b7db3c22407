#pragma once
// The page's files, embedded in the program brotli-compressed, and the rules by which the
// asset server answers a request. Nothing is ever read from disk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/fw/phf.h"

namespace tarnwick::fw {

struct AssetEntry {
  std::string_view path;  // "/" + the file's path in the built page
  const unsigned char* data;
  std::size_t size;  // brotli-compressed bytes
};

struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;  // hash sources of the document's inline scripts
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // in slot order of the perfect hash
  std::uint64_t seed = 0;
  std::span<const phf::Displacement> displacements;
  std::span<const std::string_view> script_hashes;  // one per script file, in path order
  std::span<const DocumentHashes> documents;         // in slot order of their own hash
  std::uint64_t document_seed = 0;
  std::span<const phf::Displacement> document_displacements;

  // The entry whose path is exactly `path`.
  const AssetEntry* find(std::string_view path) const;
  // The decompressed bytes, or none when the path is not in the table.
  std::optional<std::string> get(std::string_view path) const;
  // The table's script hashes followed by the document's own.
  std::vector<std::string> csp_hashes(std::string_view document) const;
};

// Decompresses brotli data; none when the data is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// The table entry that serves a request path (the URI path, beginning with "/").
// One trailing "/" is dropped; the root is "/index.html"; a missing path is tried with
// ".html", then with "/index.html" after it, then as "/index.html" itself.
const AssetEntry* resolve_request(const AssetTable& table, std::string_view request_path);

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy header: the policy with a script-src of 'self' and the hashes.
std::string csp_header(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace tarnwick::fw
