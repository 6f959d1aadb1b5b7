// ktic-demo itself: started in a working directory against the virtual
// reader on COM2, it finds the reader, and SIGTERM ends it as a close of its
// window does, with the settings written back.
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
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(dir_.path()));
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(KTIC_DEMO_EXE, {});
  ASSERT_TRUE(program.waitForStarted(10000));

  // Connected once the reader has answered the status, version, serial and
  // counter requests and then hears nothing more.
  unsigned long seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  const auto give_up = quiet_since + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    const unsigned long now = sim().counters().answered;
    if (now != seen) {
      seen = now;
      quiet_since = std::chrono::steady_clock::now();
    } else if (seen >= 4 && std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(1)) {
      break;
    }
    ASSERT_EQ(program.state(), QProcess::Running);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(seen, 4u);

  program.terminate();  // SIGTERM
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(settings_bytes(), std::string("\0\1\4\0\1", 5));  // serial, COM2, 19200
}

}  // namespace
}  // namespace demo
