// ktic-demo itself: started in a working directory against the virtual
// reader on COM2, it finds the reader (its status list, echoed on standard
// error, says so), and SIGTERM ends it as a close of its window does, with
// the settings written back.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "demo_window.h"

namespace demo {
namespace {

using DemoProgram = DemoWindow;

TEST_F(DemoProgram, SigtermWritesTheSettingsDetectionFound) {
  ktic::sim::Options o = options();
  o.speed = 19200;
  start_on_com2(o);

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  for (int n = 1; n <= 4; ++n) {
    const std::string var = "KTIC_COM" + std::to_string(n);
    env.insert(QString::fromStdString(var), QString::fromUtf8(std::getenv(var.c_str())));
  }
  env.insert("KTIC_DEMO_ECHO_STATUS", "1");
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(dir_.path()));
  program.setReadChannel(QProcess::StandardError);
  program.start(KTIC_DEMO_EXE, {});
  ASSERT_TRUE(program.waitForStarted(10000));

  // Connected once the status list says which port it found.
  const QByteArray found("当前接口：串口2,19200");
  QByteArray said;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!said.contains(found) && std::chrono::steady_clock::now() < give_up) {
    ASSERT_EQ(program.state(), QProcess::Running) << said.toStdString();
    program.waitForReadyRead(1000);
    said += program.readAllStandardError();
  }
  ASSERT_TRUE(said.contains(found)) << said.toStdString();

  program.terminate();  // SIGTERM
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(settings_bytes(), std::string("\0\1\4\0\1", 5));  // serial, COM2, 19200
}

}  // namespace
}  // namespace demo
