// What a person sees when the demo's own files are not regular files: the
// code editor on a FIFO says the file cannot be opened and closes (its
// window used to freeze for good), and ktic-demo started on a settings file
// that is a symbolic link says why on its error output and leaves the
// link's target as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <QComboBox>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>

#include "demo_window.h"
#include "id_code_dialog.h"
#include "support/hostile_paths.h"
#include "texts_qt.h"

namespace demo {
namespace {

using DemoFiles = DemoWindow;

TEST_F(DemoFiles, TheCodeEditorOnAFifoSaysTheFileCannotBeOpened) {
  const std::string fifo = dir_.file("SLE4428.Code");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  start_on_com2();
  settings_serial_com2();
  open_connected();
  click("idCodes");
  auto *dialog = window_->findChild<IdCodeDialog *>();
  ASSERT_NE(dialog, nullptr);
  auto *kind = dialog->findChild<QComboBox *>("kind");
  // Should the choice block, the FIFO is opened from here after a while so
  // that the test ends (and fails).
  std::atomic<bool> chosen{false}, freed{false};
  std::thread guard([&] {
    for (int i = 0; i < 100 && !chosen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!chosen) {
      freed = true;
      testing_support::unblock_fifo(fifo);
    }
  });
  kind->setCurrentIndex(6);  // SLE4428
  emit kind->activated(6);
  chosen = true;
  guard.join();
  EXPECT_FALSE(freed) << "the editor waited on the FIFO";
  QMessageBox *box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QMessageBox *b : window_->findChildren<QMessageBox *>())
      if (b->isVisible()) box = b;
    return box != nullptr;
  }, 5000));
  EXPECT_EQ(box->text(), qtext(Text::FileOpenFailed));
  EXPECT_FALSE(dialog->isVisible());
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DemoFiles, TheProgramRefusesASettingsFileThatIsALink) {
  const std::string notes = dir_.write("notes.txt", "a text file of 28 bytes....\n");
  ASSERT_EQ(::symlink(notes.c_str(), dir_.file("InitDemo.dat").c_str()), 0);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(dir_.path()));
  program.start(KTIC_DEMO_EXE, {});
  ASSERT_TRUE(program.waitForStarted(10000));
  // It says why at once, then waits on its error box for the person.
  QByteArray err;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    err += program.readAllStandardError();
    return err.contains("symbolic link") || program.state() != QProcess::Running;
  }, 20000)) << err.toStdString();
  EXPECT_TRUE(err.contains("InitDemo.dat: a symbolic link")) << err.toStdString();
  program.kill();
  program.waitForFinished(10000);
  std::ifstream in(notes, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a text file of 28 bytes....\n");
  struct stat st;
  ASSERT_EQ(::lstat(dir_.file("InitDemo.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace demo
