/*
 * Finds the page's files in a perfect-hash table, unpacks their Brotli data, and works out the
 * content type and script policy that go with them. A request path is first turned into an entry
 * by trying several spellings of it. Script hashes come from a list common to all documents plus
 * the list of the one document asked for.
 */
#include "tarnwick/fw/assets.h"

#include <brotli/decode.h>

namespace tarnwick::fw {

const AssetEntry* AssetTable::find(std::string_view path) const {
  if (entries.empty()) return nullptr;
  const AssetEntry& e = entries[phf::slot(path, seed, displacements, entries.size())];
  // An unknown path also lands on some slot, so only this comparison tells a hit from a miss.
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view document) const {
  std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
  if (!documents.empty()) {
    const DocumentHashes& d = documents[phf::slot(document, document_seed, document_displacements, documents.size())];
    if (d.path == document) out.insert(out.end(), d.hashes.begin(), d.hashes.end());
  }
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r;
  // Each round moves at most 64 KiB into `out`. Data that ends early stops the loop asking for
  // more input, and is refused below together with data that has bytes left after its end.
  do {
    std::uint8_t buf[64 * 1024];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

const AssetEntry* resolve_request(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return table.find("/index.html");
  // "/about/" was cut to "/about" and is tried as "/about", "/about.html" and "/about/index.html";
  // an unknown path ends at the start page, so null means that page is absent too.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* e = table.find(candidate)) return e;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},      {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},       {".woff2", "font/woff2"},   {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"}, {".woff", "font/woff"},
  };
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.type;
  return "application/octet-stream";
}

std::string csp_header(std::string_view policy, const std::vector<std::string>& hashes) {
  // Trailing separators are dropped so that "a; " joins as "a; script-src" and not with an empty
  // directive between.
  std::string out(policy);
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  out += "; script-src 'self'";
  for (const auto& h : hashes) out += " " + h;
  return out;
}

}  // namespace tarnwick::fw
