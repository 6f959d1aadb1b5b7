// The issue dialog ("卡片发行操作") and its overwrite question ("警告"), over
// the demo's issue state (Issuing). Any page opens it with
// open_issue_dialog(), giving the lines it shows; QueuedIssueLines carries
// the lines that the issue worker and the page workers send to the page's
// own thread.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "issue_by_replay.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;

namespace demo {

class Demo;

// Lines for a page, delivered on the thread of `to` (queued), and never
// after `to` or this object is gone.
class QueuedIssueLines : public IssueLines {
 public:
  QueuedIssueLines(Issuing &issuing, QObject *to, std::function<void(const QString &)> show)
      : issuing_(issuing), to_(to), show_(std::move(show)) {}
  ~QueuedIssueLines() override { issuing_.forget(this); }
  void issue_line(const std::string &line) override;

 private:
  Issuing &issuing_;
  QObject *to_;
  std::function<void(const QString &)> show_;
};

// "文件已存在" with OK (overwrite) and Cancel (create another file).
class OverwriteDialog : public QDialog {
  Q_OBJECT
 public:
  explicit OverwriteDialog(QWidget *parent = nullptr);
};

class IssueDialog : public QDialog {
  Q_OBJECT
 public:
  IssueDialog(Issuing &issuing, Demo &demo, IssueLines &lines, QWidget *parent = nullptr);

  // The questions "确定" asks: the overwrite dialog and an error box unless
  // set otherwise.
  void set_ask(IssueAsk ask) { ask_ = std::move(ask); }
  IssueMode mode() const;
  // What the last "确定" did.
  IssueResult result() const { return result_; }

 private:
  void browse();
  void confirm();

  Issuing &issuing_;
  Demo &demo_;
  IssueLines &lines_;
  IssueAsk ask_;
  IssueResult result_ = IssueResult::Nothing;
  QComboBox *file_ = nullptr;
  QButtonGroup *modes_ = nullptr;
  QSpinBox *cards_ = nullptr;
  QCheckBox *feeder_ = nullptr;
};

// Opens the issue dialog for a page, modal to that page only, and returns
// when it is closed.
IssueResult open_issue_dialog(Issuing &issuing, Demo &demo, IssueLines &lines, QWidget *parent);

}  // namespace demo
