// The texts with fields, filled: each reads exactly as the demo has always
// shown it (the fields' number and types are checked when this compiles).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "texts.h"

namespace demo {
namespace {

TEST(Texts, FieldsFillAsTheDemoShowsThem) {
  const uint8_t code[3] = {0x0a, 0xff, 0x00};
  const struct {
    std::string got, want;
  } cases[] = {
      {line<Text::PortBusy>(3), "串口3被占用"},
      {line<Text::SerialInterface>(1, 9600L), "当前接口：串口1,9600"},
      {line<Text::ParallelInterface>("0x378", text(Text::HalfByte)), "当前接口：0x378,半字节方式"},
      {line<Text::CheckingSerial>(4, 4), "4. 正在检测串口4"},
      {line<Text::ComPort>(2), "COM2"},
      {line<Text::CpuResetFailed>(-137), "复位错误:  -137"},
      {line<Text::CpuSendFailed>(-147), "错误:  -147"},
      {line<Text::CommandTooLong>(size_t{255}), "错误：指令最多为255个字节!"},
      {line<Text::AddressValue>(1029u, 4u), "0x0405"},
      {line<Text::AddressValue>(540671u, 5u), "0x83fff"},
      {line<Text::PageValue>(0u), "0"},
      {line<Text::CardPasswordIs>(code[0], code[1], code[2]), "密码为: 0aff00"},
      {line<Text::ErrorCountIs>(7), "错误计数为: 7"},
      {line<Text::PasswordDigitCount>(6), "错误：输入的密码个数必须为6个!"},
      {line<Text::IssueFileNameTooLong>(size_t{40}), "文件名称不能超过40个字符"},
      {line<Text::IssueFailedAt>(size_t{12}), "发卡出错: 12"},
      {line<Text::IssuedCount>(-1LL), "发卡数量：-1"},
      {line<Text::IssueNotRecorded>(std::string("swr_4442 ...")), "未记录: swr_4442 ..."},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace demo
