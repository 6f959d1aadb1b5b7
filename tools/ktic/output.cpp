#include "tools/ktic/output.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ktic.h"

namespace ktic::tool {

namespace {

struct TraceState {
  bool trace = false;
  bool progress = false;  // standard error is a terminal: show a running count
  int responses = 0;
  bool progress_shown = false;
  std::chrono::steady_clock::time_point start;
};
TraceState g_state;

void on_frame(int direction, const unsigned char *bytes, int len, void *) {
  if (g_state.trace) {
    std::fprintf(stderr, "%s %s\n", direction == 0 ? "->" : "<-", calls::to_hex(bytes, size_t(len)).c_str());
  } else if (g_state.progress && direction == 1) {
    // Long work (more than a second) shows how many exchanges are done.
    ++g_state.responses;
    if (std::chrono::steady_clock::now() - g_state.start > std::chrono::seconds(1)) {
      std::fprintf(stderr, "\r%d exchanges done", g_state.responses);
      g_state.progress_shown = true;
    }
  }
}

}  // namespace

int exit_code(long long rc) { return rc >= 0 ? 0 : rc <= -255 ? 255 : static_cast<int>(-rc); }

std::string json_string(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

Output::Output(std::string label, std::string call, bool json, bool trace)
    : label_(std::move(label)), call_(std::move(call)), json_(json) {
  g_state.trace = trace;
  g_state.progress = !json && isatty(STDERR_FILENO);
  g_state.start = std::chrono::steady_clock::now();
  ktic_set_trace(on_frame, nullptr);
}

Output::~Output() {
  ktic_set_trace(nullptr, nullptr);
  if (g_state.progress_shown) std::fprintf(stderr, "\n");
}

int Output::fail(const char *what, long long code) {
  if (g_state.progress_shown) std::fprintf(stderr, "\n");
  g_state.progress_shown = false;
  std::fprintf(stderr, "ktic: %s: %lld: %s\n", what, code, ktic_strerror(static_cast<int>(code)));
  if (json_)
    std::printf("{\"command\":%s,\"call\":%s,\"result\":%lld,\"error\":%s}\n", json_string(label_).c_str(),
                json_string(what).c_str(), code, json_string(ktic_strerror(static_cast<int>(code))).c_str());
  return exit_code(code);
}

void Output::success(const calls::Call &c, const std::vector<calls::Value> &v, long long rc, bool text) {
  std::vector<std::string> human, fields;
  for (size_t i = 0; i < v.size() && c.kinds[i]; ++i) {
    if (c.kinds[i] == 'o') {
      const auto &b = v[i].bytes;
      size_t n = b.size();
      if (text) {
        std::string s(b.begin(), b.end());
        s = s.substr(0, std::strlen(s.c_str()));
        human.push_back(s);
        fields.push_back("\"text\":" + json_string(s));
      } else {
        human.push_back(calls::to_hex(b.data(), n));
        fields.push_back("\"data\":\"" + calls::to_hex(b.data(), n, "") + "\"");
      }
    } else if (c.kinds[i] == 'r') {
      // The operation wrote through a 16- or a 32-bit pointer; the other is 0.
      long long x = v[i].out32 ? v[i].out32 : v[i].out16;
      human.push_back(std::to_string(x));
      fields.push_back("\"value\":" + std::to_string(x));
    }
  }
  if (json_) {
    std::string s = "{\"command\":" + json_string(label_) + ",\"call\":" + json_string(call_) + ",\"result\":" + std::to_string(rc);
    for (const std::string &f : fields) s += "," + f;
    std::printf("%s}\n", s.c_str());
    return;
  }
  if (human.empty() && rc > 0) human.push_back(std::to_string(rc));  // a count or a speed
  for (const std::string &h : human) std::printf("%s\n", h.c_str());
  if (human.empty()) std::printf("ok\n");
}

void print_table(bool json) {
  if (json) std::printf("[");
  bool first = true;
  for (const calls::Call &c : calls::table()) {
    if (json) {
      std::printf("%s{\"name\":%s,\"kinds\":%s,\"help\":%s}", first ? "" : ",", json_string(c.name).c_str(),
                  json_string(c.kinds).c_str(), json_string(c.help).c_str());
    } else {
      std::printf("%-14s %-6s %s\n", c.name, c.kinds, c.help);
    }
    first = false;
  }
  if (json) std::printf("]\n");
}

}  // namespace ktic::tool
