#include "texts.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace demo {

namespace {

struct Row {
  Text id;
  const char *text;
};

// Order follows the enum; texts() checks it once.
constexpr Row kTexts[] = {
    {Text::Title, "  K&T公司IC卡演示程序"},
    {Text::SoftwareVersion, "ZID###RERODI-V1.00A"},
    {Text::ErrorWarning, "错误警告"},
    {Text::SettingsOpenFailed, "打开初始化文件出错"},
    {Text::SettingsRepaired, "初始化文件长度不对，已恢复缺省设置"},
    {Text::FileOpenFailed, "打开文件出错"},
    {Text::ReleasePortFailed, "释放原端口失败，请重启动Demo程序"},
    {Text::PortBusy, "串口%d被占用"},
    {Text::ConnectFailed, "连接失败，请检查有关设备"},
    {Text::SerialInterface, "当前接口：串口%d,%ld"},
    {Text::ParallelInterface, "当前接口：%s,%s方式"},
    {Text::FullByte, "全字节"},
    {Text::HalfByte, "半字节"},
    {Text::PasswordInEffect, "注意：设备密码有效"},
    {Text::ReadVersionFailed, "读设备信息出错"},
    {Text::ReadSerialFailed, "读产品系列出错"},
    {Text::CheckingSerial, "%d. 正在检测串口%d"},
    {Text::Checking378, "5. 正在检测并口：0x378"},
    {Text::Checking278, "6. 正在检测并口: 0x278"},
    {Text::SetSpeedFailed, "设置失败, 请重启动Demo程序"},
    {Text::SerialSpeedChanged, "读写器串口波特率改变成功"},
    {Text::ParallelModeChanged, "读写器并口通讯方式改变成功"},
    {Text::CommunicationError, "通信出错"},
    {Text::InsertCard, "请插卡"},
    {Text::UnknownCard, "未知卡型"},
    {Text::CountChangeFailed, "更改发卡计数出错"},
    {Text::CountChanged, "更改发卡计数成功"},
    {Text::CountMismatch, "读出的发卡计数与写入的不符"},
    {Text::BeepFailed, "执行设备蜂鸣出错"},
    {Text::PasswordPrompt1, "请输入三位字符，"},
    {Text::PasswordPrompt2, "    或六位十六进制数"},
    {Text::NotHex, "输入的不是十六进制数"},
    {Text::PasswordChanged, "更改设备密码正确"},
    {Text::PasswordChangeFailed, "更改设备密码出错"},
    {Text::PasswordCompared, "比较设备密码正确"},
    {Text::PasswordCompareFailed, "比较设备密码出错"},
    {Text::PasswordRead, "读设备密码正确"},
    {Text::PasswordReadFailed, "读设备密码出错"},
    {Text::CompareFirst, "请先比较设备密码"},
    {Text::PasswordModeOn, "设备密码更改为有效方式"},
    {Text::PasswordModeOnNotice, "    设备密码已更改为有效方式，\r\n请马上读出密码并记住!"},
    {Text::PasswordModeOnFailed, "密码更改为有效方式出错"},
    {Text::PasswordModeOff, "设备密码更改为无效方式"},
    {Text::PasswordModeOffFailed, "密码更改为无效方式出错"},
    {Text::NoteWritten, "写入备注成功"},
    {Text::NoteWriteFailed, "写入备注失败"},
    {Text::NoteReadFailed, "读出备注失败"},
    {Text::NoteRead, "读出备注成功"},
    {Text::EjectDone, "自动弹卡正确"},
    {Text::EjectFailed, "自动弹卡出错"},
    {Text::GroupDeviceInfo, "设备信息"},
    {Text::LabelSoftware, "软件版本号:"},
    {Text::LabelHardware, "硬件版本号:"},
    {Text::LabelSerial, "产品序列号:"},
    {Text::GroupDeviceOps, "设备操作"},
    {Text::GroupCardType, "卡型选择"},
    {Text::Connect, "建立连接"},
    {Text::GroupMessages, "提示信息"},
    {Text::Exit, "退出系统"},
    {Text::AtmelSeries, "ATMEL 系列"},
    {Text::SiemensSeries, "SIEMENS 系列"},
    {Text::CpuSeries, "CPU 卡"},
    {Text::AutoCardTest, "自动测卡"},
    {Text::CardOperation, "卡片操作"},
    {Text::IdCodes, "厂商代码"},
    {Text::SerialMode, "串行方式"},
    {Text::ParallelMode, "并行方式"},
    {Text::AutomaticMode, "自动测试"},
    {Text::ChangeConnection, "更改连接"},
    {Text::ComPort, "COM%d"},
    {Text::LabelCount, "设备计数"},
    {Text::LabelBeep, "设备蜂鸣"},
    {Text::LabelPassword, "密码操作"},
    {Text::PasswordInEffectBox, "密码有效"},
    {Text::LabelNote, "用户备注"},
    {Text::ChangeCount, "更改计数"},
    {Text::DoBeep, "执行蜂鸣"},
    {Text::ReadPassword, "读出密码"},
    {Text::ChangePassword, "更改密码"},
    {Text::ComparePassword, "比较密码"},
    {Text::WriteNote, "写入备注"},
    {Text::ReadNote, "读出备注"},
    {Text::Eject, "自动弹卡"},
    {Text::IdCodeEditorTitle, "设置卡片厂商代码"},
    {Text::Add, "添加"},
    {Text::Delete, "删除"},
    {Text::Ok, "确定"},
    {Text::Cancel, "取消"},
    {Text::CpuCardName, "CPU Card"},
    {Text::SamCardName, "SAM Card"},
    {Text::LabelKey, "口令:"},
    {Text::LabelData, "数据:"},
    {Text::LabelResult, "结果:"},
    {Text::LabelCommand, "指令:"},
    {Text::LabelNad, "Nad:"},
    {Text::LabelPcb, "Pcb:"},
    {Text::LabelLen, "Len:"},
    {Text::DesEncrypt, "Des 加密"},
    {Text::DesDecrypt, "Des 解密"},
    {Text::CpuReset, "复位( &S )"},
    {Text::CpuSend, "发送( &T )"},
    {Text::CpuEject, "弹卡( &P )"},
    {Text::PageBack, "返回( &R )"},
    {Text::ResultsCaption, "操作结果:"},
    {Text::ResultsHeading, "Nad  Pcb  Len  SW1SW2  Data"},
    {Text::CpuResetFailed, "复位错误:  %d"},
    {Text::CpuSendFailed, "错误:  %d"},
    {Text::InputNotHex, "错误：输入的数据必须为十六进制数!"},
    {Text::KeyDigitCount, "错误：输入的口令个数必须为16个或32个!"},
    {Text::DataDigitCount, "错误：输入的数据个数必须为16的倍数!"},
    {Text::CommandTooLong, "错误：指令最多为%d个字节!"},
    {Text::HelpTitle, "K&T公司IC卡演示程序帮助"},
    {Text::CardPagesLater, "卡片操作页面尚未完成，将在下一版本中提供"},
};

constexpr bool in_enum_order() {
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i)
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  return true;
}
static_assert(in_enum_order(), "kTexts must list the texts in the order of enum Text");
static_assert(sizeof kTexts / sizeof kTexts[0] == kTextCount, "every Text needs a row");

}  // namespace

const char *text(Text t) { return kTexts[static_cast<size_t>(t)].text; }

std::string line(Text t, ...) {
  va_list ap, again;
  va_start(ap, t);
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, text(t), ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), text(t), again);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace demo
