// The issue files named last, in a small file beside the settings file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "demo.h"
#include "own_file.h"

namespace demo {

namespace {

// A name is at most this long (the issue dialog's limit), its line one more.
constexpr size_t kNameMax = 128;

std::string recent_path(const SettingsFile *file) { return file ? file->path() + ".issue" : std::string(); }

}  // namespace

std::vector<std::string> Demo::recent_issue_files() const {
  std::vector<std::string> names;
  const std::string path = recent_path(file_.get());
  if (path.empty()) return names;
  const int fd = open_own_file(path, O_RDONLY, nullptr);
  if (fd < 0) return names;
  std::string text;
  const bool ok = read_own_file(fd, kRecentIssueFiles * (kNameMax + 1), &text);
  ::close(fd);
  if (!ok) return names;
  size_t at = 0;
  while (at < text.size() && names.size() < kRecentIssueFiles) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(at, end - at);
    if (!name.empty() && name.size() <= kNameMax &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
    at = end + 1;
  }
  return names;
}

void Demo::remember_issue_file(const std::string &name) {
  const std::string path = recent_path(file_.get());
  if (path.empty() || name.empty() || name.size() > kNameMax || name.find('\n') != std::string::npos) return;
  std::vector<std::string> names = recent_issue_files();
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  names.insert(names.begin(), name);
  if (names.size() > kRecentIssueFiles) names.resize(kRecentIssueFiles);
  std::string text;
  for (const std::string &n : names) text += n + "\n";
  // Losing it costs a name the user can type again: a failure is not said.
  replace_own_file(path, text, nullptr);
}

}  // namespace demo
