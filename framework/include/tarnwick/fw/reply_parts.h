#pragma once
// Large replies in parts. Handing the page one very long reply holds the window's main
// thread while the text is copied into a script value and sent, and the page's while it
// parses it, so no frame is drawn meanwhile. An array value that long is cut between its
// elements into shorter arrays, which the page's runtime fetches one after another and joins.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fw {

inline constexpr std::size_t kReplyPartBytes = 512u << 10;

// The elements of a JSON array text in arrays of about `part_bytes` each (cut at the first
// element's end past that size), or nothing when the text is not an array longer than two
// parts. The text must be valid JSON, as replies are.
std::vector<std::string> split_array_text(std::string_view json, std::size_t part_bytes = kReplyPartBytes);

// The parts still to be fetched, by reply. A page that goes away leaves its parts behind, so
// only the latest few replies are held. Not thread-safe: the window's main thread owns it.
class ReplyParts {
 public:
  static constexpr std::size_t kHeldReplies = 8;
  // Holds the parts of one reply; answers its number.
  long long keep(std::vector<std::string> parts);
  // Hands over one part once; a reply is let go with its last part.
  std::optional<std::string> take(long long reply, std::size_t index);

 private:
  std::map<long long, std::vector<std::optional<std::string>>> held_;
  long long next_ = 1;
};

}  // namespace tarnwick::fw
