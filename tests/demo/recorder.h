// Records what the demo's logic tells the window, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "events.h"

namespace demo {

class Recorder : public DemoEvents {
 public:
  void status_line(const std::string &line) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(line);
  }
  void status_cleared() override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.clear();
    ++clears_;
  }
  void repaint() override {
    std::lock_guard<std::mutex> l(mu_);
    ++repaints_;
  }
  void line_speed_changed() override {
    std::lock_guard<std::mutex> l(mu_);
    ++speed_changes_;
  }
  void settings_changed() override {
    std::lock_guard<std::mutex> l(mu_);
    ++settings_changes_;
  }
  void notice(const std::string &text) override {
    std::lock_guard<std::mutex> l(mu_);
    notices_.push_back(text);
  }
  void password_mode_shown(bool on) override {
    std::lock_guard<std::mutex> l(mu_);
    box_ = on ? 1 : 0;
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    lines_.clear();
  }
  int repaints() const { return get(repaints_); }
  int speed_changes() const { return get(speed_changes_); }
  int settings_changes() const { return get(settings_changes_); }
  int clears() const { return get(clears_); }
  int box() const { return get(box_); }  // -1: never shown
  std::vector<std::string> notices() const {
    std::lock_guard<std::mutex> l(mu_);
    return notices_;
  }

 private:
  int get(const int &v) const {
    std::lock_guard<std::mutex> l(mu_);
    return v;
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> notices_;
  int repaints_ = 0, speed_changes_ = 0, settings_changes_ = 0, clears_ = 0, box_ = -1;
};

}  // namespace demo
