#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace ledsign::test_support {

// A fake sysfs and device folder, laid out as the kernel and udev lay out the real ones: the
// tty class entries lead into a device tree, the USB device's attributes sit above its tty,
// drivers are links into bus/*/drivers, and serial/by-id holds links to the device files.
// Every device file is a link to a pseudo-terminal of our own, so each is a real character
// device with a device number of its own.
class FakeDevices final {
public:
    FakeDevices() {
        std::filesystem::create_directories(Sys() / "class" / "tty");
        std::filesystem::create_directories(Dev() / "serial" / "by-id");
    }

    std::filesystem::path Sys() const { return m_root / "sys"; }
    std::filesystem::path Dev() const { return m_root / "dev"; }
    std::filesystem::path DevicePath(const std::string& name) const { return Dev() / name; }
    std::filesystem::path ById(const std::string& name) const {
        return Dev() / "serial" / "by-id" / name;
    }

    // A USB adapter; by default an FTDI FT232R without a by-id link.
    struct Usb {
        std::string tty = "ttyUSB0";
        std::string driver = "ftdi_sio";
        std::string vendorId = "0403";
        std::string productId = "6001";
        std::string manufacturer = "FTDI"; // empty: the device gives none
        std::string product = "FT232R USB UART";
        std::string byId = {};         // empty: no by-id link
        bool acm = false;              // a CDC ACM modem: the tty hangs off the USB interface
        std::string latencyTimer = {}; // usb-serial's latency_timer in ms; empty: none
    };

    // The by-id name of the FTDI adapter of AddTypicalDevices.
    static constexpr const char* kFtdiById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

    // What a machine with a few adapters shows: an FTDI adapter on ttyUSB0 with its by-id link,
    // a Prolific one on ttyUSB10 that names neither maker nor product, an Arduino's modem on
    // ttyACM0, a UART on ttyS0, a ttyS1 with no UART behind it and a virtual terminal tty0.
    void AddTypicalDevices() {
        AddUsb({.tty = "ttyUSB0", .byId = kFtdiById});
        AddUsb({.tty = "ttyUSB10",
                .driver = "pl2303",
                .vendorId = "067b",
                .productId = "2303",
                .manufacturer = "",
                .product = ""});
        AddUsb({.tty = "ttyACM0",
                .driver = "cdc_acm",
                .vendorId = "2341",
                .productId = "0043",
                .manufacturer = "Arduino (www.arduino.cc)",
                .product = "Uno",
                .acm = true});
        AddBuiltIn("ttyS0", "4");
        AddBuiltIn("ttyS1", "0"); // no UART behind it
        AddVirtual("tty0");
    }

    // A USB adapter on a port of its own.
    void AddUsb(const Usb& usb) {
        const std::filesystem::path device =
            Sys() / "devices" / "pci0000:00" / "usb1" / ("1-" + std::to_string(++m_usbPorts));
        std::filesystem::create_directories(device);
        Write(device / "idVendor", usb.vendorId);
        Write(device / "idProduct", usb.productId);
        if (!usb.manufacturer.empty()) {
            Write(device / "manufacturer", usb.manufacturer);
        }
        Write(device / "product", usb.product);
        const std::filesystem::path interface = device / (device.filename().string() + ":1.0");
        // usb-serial gives the port a device of its own under the interface; ACM does not.
        const std::filesystem::path port = usb.acm ? interface : interface / usb.tty;
        std::filesystem::create_directories(port);
        Driver(port, usb.acm ? "usb" : "usb-serial", usb.driver);
        if (!usb.latencyTimer.empty()) {
            // The port's attributes, where the usb-serial bus lists its ports.
            const std::filesystem::path listed = Sys() / "bus" / "usb-serial" / "devices";
            std::filesystem::create_directories(listed);
            std::filesystem::create_directory_symlink(port.lexically_relative(listed),
                                                      listed / usb.tty);
            Write(port / "latency_timer", usb.latencyTimer);
        }
        AddTty(usb.tty, port, "");
        AddDeviceFile(usb.tty);
        if (!usb.byId.empty()) {
            std::filesystem::create_symlink("../../" + usb.tty, ById(usb.byId));
        }
    }

    // A built-in UART port as newer kernels show it: serial-base "ctrl" and "port" devices
    // between the UART's own device (driver `driver`) and the tty. Type 0 means no UART.
    void AddBuiltIn(const std::string& tty, const std::string& type, const bool deviceFile = true,
                    const std::string& driver = "serial") {
        const std::filesystem::path uart = Sys() / "devices" / "pnp0" / ("00:0" + tty.substr(4));
        const std::filesystem::path ctrl = uart / (uart.filename().string() + ":0");
        const std::filesystem::path port = ctrl / (ctrl.filename().string() + ".0");
        std::filesystem::create_directories(port);
        Driver(uart, "pnp", driver);
        Driver(ctrl, "serial-base", "ctrl");
        Driver(port, "serial-base", "port");
        AddTty(tty, port, type);
        if (deviceFile) {
            AddDeviceFile(tty);
        }
    }

    // A virtual terminal: a class entry with no device behind it.
    void AddVirtual(const std::string& tty) {
        const std::filesystem::path folder = Sys() / "devices" / "virtual" / "tty" / tty;
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(folder, Sys() / "class" / "tty" / tty);
        AddDeviceFile(tty);
    }

    // A plain file in the device folder, for what must be refused as no device.
    void AddPlainFile(const std::string& name) { Write(Dev() / name, "not a device"); }

private:
    static void Write(const std::filesystem::path& file, const std::string_view text) {
        std::ofstream(file) << text << "\n";
    }

    void Driver(const std::filesystem::path& device, const std::string& bus,
                const std::string& driver) {
        const std::filesystem::path folder = Sys() / "bus" / bus / "drivers" / driver;
        std::filesystem::create_directories(folder);
        // Relative, as sysfs has them: the listing must resolve them itself.
        std::filesystem::create_directory_symlink(folder.lexically_relative(device),
                                                  device / "driver");
    }

    void AddTty(const std::string& tty, const std::filesystem::path& device,
                const std::string& type) {
        const std::filesystem::path folder = device / "tty" / tty;
        std::filesystem::create_directories(folder);
        Write(folder / "dev", "188:0");
        if (!type.empty()) {
            Write(folder / "type", type);
        }
        std::filesystem::create_directory_symlink(device.lexically_relative(folder),
                                                  folder / "device");
        std::filesystem::create_directory_symlink(
            folder.lexically_relative(Sys() / "class" / "tty"), Sys() / "class" / "tty" / tty);
    }

    void AddDeviceFile(const std::string& tty) {
        m_terminals.push_back(std::make_unique<PtyPair>());
        std::filesystem::create_symlink(m_terminals.back()->SlavePath(), DevicePath(tty));
    }

    TempDir m_root;
    int m_usbPorts = 0;
    std::vector<std::unique_ptr<PtyPair>> m_terminals;
};

} // namespace ledsign::test_support