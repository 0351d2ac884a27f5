/*
 * Builds the text of a plug-in listing. list_plugins takes the plug-ins that plugins_on_path
 * finds, lets the caller's `describe` fill an entry for each, and joins what format_plugin_entry
 * makes of them. Descriptions and port lists both go through `wrapped`, which breaks lines between
 * words.
 */
#include "plugin_list.h"

#include "plugin_listing.h"

namespace capfront::tools {
namespace {

constexpr std::size_t columns = 80;
const std::string indent(6, ' ');

// `head` then `words`, continued on lines of their own under `indent`
// plus the head's width.
std::string wrapped(const std::string& head, const std::vector<std::string>& words) {
  const std::string hang = indent + std::string(head.size(), ' ');
  std::string text = indent + head;
  std::size_t line_start = 0;
  bool first = true;
  for (const auto& word : words) {
    // `line_start` is where the current line begins in `text`, and the 1 is the space before the
    // word. On a line of 74 columns a word of 5 still fits (80) and one of 6 moves down. The first
    // word stays beside the head, and a word too long for a line is left whole.
    if (!first && text.size() - line_start + 1 + word.size() > columns) {
      text += "\n";
      line_start = text.size();
      text += hang + word;
    } else {
      text += (first ? "" : " ") + word;
    }
    first = false;
  }
  return text + "\n";
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    // Skips the empty pieces between repeated spaces, which would otherwise print as extra blanks.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string format_plugin_entry(const plugin_entry& entry) {
  std::string text = "  " + entry.name + "  " + entry.kind + "\n";
  text += wrapped("", words_of(entry.description.empty() ? "(no description)" : entry.description));
  for (const auto& [label, names] : entry.ports) text += wrapped(label + ": ", names.empty() ? std::vector<std::string>{"none"} : names);
  return text;
}

std::string list_plugins(std::span<const std::filesystem::path> folders, const plugin_family& family,
                         const std::string& heading, const describe_plugin& describe) {
  std::string text = heading + "\n";
  const auto found = plugins_on_path(folders, family);
  if (found.empty()) text += "  (none)\n";
  for (const auto& plugin : found) {
    plugin_entry entry{plugin.name, std::string(family.kind), "", {}};
    try {
      describe(plugin.path, entry);
    } catch (const std::exception& e) {
      // Only the description is replaced: ports that `describe` added before it threw are still
      // printed.
      entry.description = std::string("(declaration file unreadable: ") + e.what() + ")";
    }
    text += format_plugin_entry(entry);
  }
  return text;
}

}  // namespace capfront::tools
