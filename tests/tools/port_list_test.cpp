// The Linux port lister on a made-up /sys and /dev, laid out as the kernel
// lays out a serial UART, USB serial adapters and UART slots with no UART.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "port_list_posix.h"

namespace lanewire::tools {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
 protected:
  // Each process its own, as the trees' suites run side by side.
  PortListTest() : root(fs::path(::testing::TempDir()) / ("lanewire_port_list_test." + std::to_string(getpid()))) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~PortListTest() override { fs::remove_all(root); }

  void file(const fs::path& path, const std::string& text = "") {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  void link(const fs::path& path, const fs::path& target) {
    fs::create_directories((root / path).parent_path());
    fs::create_symlink(target, root / path);
  }
  // A device in sysfs bound to `driver`.
  void device(const fs::path& path, const std::string& driver) {
    fs::create_directories(root / "sys/bus/drivers" / driver);
    link(path / "driver", root / "sys/bus/drivers" / driver);
  }
  // A tty in sysfs's tty class, its device at `devicePath`, with a /dev node.
  void tty(const std::string& name, const fs::path& devicePath, const std::string& type = "") {
    link("sys/class/tty/" + name + "/device", root / devicePath);
    if (!type.empty()) file("sys/class/tty/" + name + "/type", type + "\n");
    file("dev/" + name);
  }

  fs::path root;
};

TEST_F(PortListTest, ListsTtysWithHardwareAndTheByIdLinks) {
  // A UART on a newer kernel: its tty below the serial core's controller and port.
  device("sys/devices/pnp0/00:01", "serial");
  fs::create_directories(root / "sys/bus/serial-base/drivers/ctrl");
  fs::create_directories(root / "sys/bus/serial-base/drivers/port");
  link("sys/devices/pnp0/00:01/00:01:0/driver", root / "sys/bus/serial-base/drivers/ctrl");
  link("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/driver", root / "sys/bus/serial-base/drivers/port");
  device("sys/devices/platform/serial8250", "serial8250");
  tty("ttyS0", "sys/devices/pnp0/00:01/00:01:0/00:01:0.0", "4");
  tty("ttyS1", "sys/devices/platform/serial8250", "0");  // a slot with no UART
  tty("ttyS2", "sys/devices/platform/serial8250", "1");
  tty("ttyS10", "sys/devices/platform/serial8250", "4");
  file("sys/class/tty/tty0/dev", "4:0\n");  // a console: no device behind it
  file("dev/tty0");

  // A USB adapter: the strings are on the USB device, two levels above the port.
  fs::path usb = "sys/devices/pci0000:00/usb1/1-1";
  file(usb / "manufacturer", "FTDI\n");
  file(usb / "product", "FT232R USB UART\n");
  file(usb / "serial", "A1B2C3\n");
  device(usb / "1-1:1.0" / "ttyUSB0", "ftdi_sio");
  tty("ttyUSB0", usb / "1-1:1.0" / "ttyUSB0");
  link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "../../ttyUSB0");
  fs::path acm = "sys/devices/pci0000:00/usb1/1-2";
  file(acm / "manufacturer", "Arduino\n");
  file(acm / "product", "Uno\n");
  device(acm / "1-2:1.0", "cdc_acm");
  tty("ttyACM0", acm / "1-2:1.0");
  // Known to sysfs but with no node in /dev (as in a container): left out.
  device("sys/devices/pci0000:00/usb1/1-3/1-3:1.0/ttyUSB1", "pl2303");
  link("sys/class/tty/ttyUSB1/device", root / "sys/devices/pci0000:00/usb1/1-3/1-3:1.0/ttyUSB1");

  std::vector<SerialPort> ports;
  std::string error;
  ASSERT_TRUE(listSerialPortsUnder(root.string(), ports, error)) << error;
  std::string shown;
  for (const SerialPort& port : ports) shown += port.name + " | " + port.description + "\n";
  EXPECT_EQ(shown,
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 | link to /dev/ttyUSB0\n"
            "/dev/ttyACM0 | cdc_acm: Arduino Uno\n"
            "/dev/ttyS0 | serial: UART 16550A\n"
            "/dev/ttyS2 | serial8250: UART 8250\n"
            "/dev/ttyS10 | serial8250: UART 16550A\n"
            "/dev/ttyUSB0 | ftdi_sio: FTDI FT232R USB UART, serial A1B2C3\n");
}

TEST_F(PortListTest, NoTtyClassIsAFailureWithTheReason) {
  std::vector<SerialPort> ports;
  std::string error;
  EXPECT_FALSE(listSerialPortsUnder(root.string(), ports, error));
  EXPECT_EQ(error, "cannot read " + root.string() + "/sys/class/tty: No such file or directory (errno 2)");
}

TEST(PortNameOrder, ComparesNumbersAsNumbers) {
  EXPECT_TRUE(portNameLess("COM2", "COM10"));
  EXPECT_FALSE(portNameLess("COM10", "COM2"));
  EXPECT_TRUE(portNameLess("/dev/ttyS9", "/dev/ttyS10"));
  EXPECT_TRUE(portNameLess("/dev/ttyACM0", "/dev/ttyS0"));
  EXPECT_TRUE(portNameLess("COM1", "COM1a"));
  EXPECT_FALSE(portNameLess("COM5", "COM5"));
}

}  // namespace
}  // namespace lanewire::tools
