/*
 * Loads an application image file into a device and reports progress to a message queue.
 * DoDownload runs the attempts: SetTotal opens the file, checks that image and device fit and
 * takes the device out of service; WriteImage sends the records; FinishDownload recalculates the
 * checksum, sets the final state and resets. The order matters, since WriteImage relies on the
 * file opened and the buffer size found by SetTotal. Neighbouring memory records are gathered in
 * m_buffer and written in pieces the device can take, with m_runStart and m_runMode describing the
 * bytes waiting there.
 */
#include "ZOV_driver/hostni/Download.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ZOV_driver/hostni/DadDevice.h"
#include "ZOV_driver/hostni/DeviceApplicationDownloadStatusMessage.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

constexpr int32_t kChecksumTries = 6;

// Abort texts go to standard output, each behind the local time.
template <typename... Args>
void abortText(const char* format, Args... args) {
    // Held in a local so that the text behind c_str() lives until printf is done. The first %s of
    // each format takes this time, ahead of the caller's own arguments.
    const std::string time = Download::GetTimeText();
    std::printf(format, time.c_str(), args...);
    std::fflush(stdout);
}

int32_t percentOf(int64_t current, int64_t total) {
    // A total below 1, such as an empty file or a size not yet known, gives 0 instead of dividing
    // by zero. The product is formed in 64 bits: 50,000,000 bytes times 100 would overflow 32.
    // Division truncates, so 999 of 1000 gives 99.
    return total < 1 ? 0 : static_cast<int32_t>(current * 100 / total);
}

int32_t clamp32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

}  // namespace

Download::Download(base::MessageQueue* driverQueue) : m_queue(driverQueue) {}

Download::~Download() = default;

void Download::SetFileName(const char* path) {
    m_path = path != nullptr ? std::string(path).substr(0, MAX_PATH) : std::string();
}

// The table is indexed by the code itself, so its order is part of the contract: 5 gives "Image
// CRC failure" and 22 gives "Fail". A new code needs its text at the same index. ApbFile and
// DadDevice return numbers from the same scheme, which lets their results pass through here
// unchanged.
const char* Download::GetErrorText(int32_t code) {
    static const char* const texts[] = {"No error",
                                        "Success",
                                        "Node not applicationless and unconfigured",
                                        "Download stopped",
                                        "Firmware mismatch",
                                        "Image CRC failure",
                                        "Image not found",
                                        "Internal failure",
                                        "Invalid date time",
                                        "Invalid device type",
                                        "Model mismatch",
                                        "Node not reachable",
                                        "Node not reachabler agent",
                                        "Out of range",
                                        "RW protected",
                                        "Response failure",
                                        "Unexpected reset",
                                        "File close",
                                        "File EOF",
                                        "File error",
                                        "File not open",
                                        "NI host missing",
                                        "Fail"};
    if (code == JUNK) return "Junk";
    if (code >= 0 && code <= FAIL) return texts[code];
    return "Unknown Error";
}

int32_t Download::GetLocalTime(int32_t& year, int32_t& month, int32_t& day, int32_t& hours, int32_t& minutes,
                               int32_t& seconds, bool& daylightSaving) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, so a call from another thread cannot change it
    // midway.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return INVALID_DATE_TIME;
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hours = local.tm_hour;
    minutes = local.tm_min;
    seconds = local.tm_sec;
    daylightSaving = local.tm_isdst > 0;
    return NO_ERROR;
}

std::string Download::GetTimeText() {
    int32_t year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    bool dst = false;
    if (GetLocalTime(year, month, day, hours, minutes, seconds, dst) != NO_ERROR) return "Time unavailable";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
    return text;
}

// ---- progress ---------------------------------------------------------------------------------

void Download::SetProgress(int64_t value) {
    // Stored before the early returns, so the byte count stays right even without a device or
    // queue, or when no message is due.
    m_current = value;
    const int64_t percent = percentOf(value, m_total);
    if (m_device == nullptr || m_queue == nullptr) return;
    // Below 100 a message goes out only when the percentage has grown: after 41, another 41 is
    // dropped and 42 is sent. An attempt that starts over from 0 thus stays quiet until it passes
    // the highest percentage already reported.
    if (percent < 100 && percent < m_lastPercent + 1) return;
    m_lastPercent = percent;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[Download::%s]Send Progress Message (%ld%%)\n", "tesk::lon_driver::Download::SetProgress",
                     static_cast<long>(percent));
    // The queue owns the message whatever the send's outcome.
    (void)m_queue->send(new DeviceApplicationDownloadStatusMessage(m_device->getNeuronId(), clamp32(m_total),
                                                                   clamp32(m_current), static_cast<int32_t>(percent),
                                                                   false, m_lastStatus),
                        10000, base::MessageQueue::normal);
}

void Download::SendStatus(DadDevice* device, bool finished, const char* text) {
    if (device == nullptr || m_queue == nullptr) return;
    // "Done" and empty texts do not replace the last status. The closing "Done" message after a
    // failure therefore still carries the error text, and after a success it adds none.
    if (text != nullptr && *text != '\0' && std::strcmp(text, "Done") != 0) m_lastStatus = text;
    (void)m_queue->send(new DeviceApplicationDownloadStatusMessage(device->getNeuronId(), clamp32(m_total),
                                                                   clamp32(m_current), percentOf(m_current, m_total),
                                                                   finished, m_lastStatus),
                        10000, base::MessageQueue::normal);
}

// ---- the steps ----------------------------------------------------------------------------------

int32_t Download::DoDownload(DadDevice* device) {
    // Kept for SetProgress, ResetNode, WriteChunks and writeRun, which take no device argument;
    // the device must stay alive while they run.
    m_device = device;
    int32_t rc = FAIL;
    for (int32_t attempt = 0; attempt < ATTEMPTS; ++attempt) {
        rc = SetTotal(device);
        if (rc == NO_ERROR) {
            m_buffer.clear();
            // Room for the fullest case: up to one device buffer of bytes waiting, plus one record
            // of 255. With a buffer size of 32 that is 287 bytes.
            m_buffer.reserve(static_cast<size_t>(m_bufferSize) + ApbRecord::MAX_DATA);
            rc = WriteImage(device);
            m_buffer.clear();
            m_buffer.shrink_to_fit();
            if (rc == NO_ERROR) rc = FinishDownload(device);
        }
        (void)m_file.Close();
        if (rc == NO_ERROR) {
            SendStatus(device, true, "Done");
            return NO_ERROR;
        }
        // These three results end the download at once. Other failures start a new attempt from
        // SetTotal, with the file opened again, until ATTEMPTS is used up.
        if (rc == DOWNLOAD_STOPPED || rc == IMAGE_CRC_FAILURE || rc == INVALID_DEVICE_TYPE) break;
    }
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[Download::%s]Error: %d\n", "tesk::lon_driver::Download::DoDownload", rc);
    // A failure sends two finishing messages, first with the error text and then for "Done".
    SendStatus(device, true, GetErrorText(rc));
    SendStatus(device, true, "Done");
    return rc;
}

// Checks everything that can be checked by reading before it changes the device's state: file,
// header, model, firmware, buffer size and write protection come first, then offline, state 3 and
// reset. An image that does not fit is thus refused while the device's application is still in
// place.
int32_t Download::SetTotal(DadDevice* device) {
    m_device = device;
    SetProgress(0);
    if (device == nullptr) return NI_HOST_MISSING;
    int32_t rc = m_file.Open(m_path.c_str());
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because file %s cannot be opened (%d)\n", m_path.c_str(), rc);
        return IMAGE_NOT_FOUND;
    }
    // The whole file length is the total, so the progress counts record headers as well as data.
    m_total = m_file.GetSize();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[Download::%s]Enter (lTotal: %d)\n", "tesk::lon_driver::Download::SetTotal", clamp32(m_total));
    const uint8_t* header = nullptr;
    rc = m_file.GetHeader(&header);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because APB file header not found (%d)\n", rc);
        return rc;
    }
    // Header byte 10 is 255 for a system image, which then states its model and versions in a
    // section record. For other images bytes 10 and 11 are themselves the model and version to
    // compare.
    const bool systemImage = header[10] == 255;
    const bool minimum = systemImage && header[11] == 0;
    m_hasBuildSection = false;
    m_hasHeaderSection = false;
    if (systemImage) {
        if (!minimum) {
            rc = m_file.FindSysImageBuild(m_section);
            if (rc != NO_ERROR) {
                abortText("[%s] Download aborted because APB file Sys Image Build not found (%d)\n", rc);
                return rc;
            }
            m_hasBuildSection = true;
        } else {
            rc = m_file.FindSysImageHeader(m_section);
            if (rc != NO_ERROR) {
                abortText("[%s] Download aborted because APB file Sys Image Header not found (%d)\n", rc);
                return rc;
            }
            m_hasHeaderSection = true;
        }
    }
    LtStatus status;
    // The status is read before it is cleared, as model and version are compared from this copy
    // below. Clearing it lets ResetNode(true) later take any reset cause for a reset that happened
    // in the meantime.
    rc = device->LonQueryStatus(status);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because query status failed (%d)\n", rc);
        return rc;
    }
    (void)device->LonClearStatus();
    if (!systemImage) {
        if (status.getModelNumber() != header[10]) {
            abortText("[%s] Download aborted because model number mismatch\n");
            return MODEL_MISMATCH;
        }
        if (status.getVersionNumber() != header[11]) {
            abortText("[%s] Download aborted because firmware version mismatch\n");
            return FIRMWARE_MISMATCH;
        }
    } else {
        uint8_t version[5] = {};
        rc = device->LonQueryFullVersion(version);
        if (rc != NO_ERROR) {
            abortText("[%s] Download aborted because query full version failed (%d)\n", rc);
            return rc;
        }
        // Major, minor and build sit at positions 0, 3 and 4 of the answer, but at 2, 3 and 4 of
        // the section, where 0 is the section kind and 1 the model.
        const int major = version[0], minor = version[3], build = version[4];
        const uint8_t* s = m_section.data;
        if (status.getModelNumber() != s[1]) {
            abortText("[%s] Download aborted because model number mismatch\n");
            return MODEL_MISMATCH;
        }
        if (m_hasHeaderSection) {
            // Each part is compared on its own, as the image states them.
            if (major < s[2]) {
                abortText("[%s] Download aborted because firmware major version to low\n");
                return FIRMWARE_MISMATCH;
            }
            // A higher major version does not make up for a lower minor one: a device at 5.1.0 is
            // refused by an image that asks for at least 4.2.0, because 1 is below 2.
            if (minor < s[3]) {
                abortText("[%s] Download aborted because firmware minor version to low\n");
                return FIRMWARE_MISMATCH;
            }
            if (build < s[4]) {
                abortText("[%s] Download aborted because firmware build version to low\n");
                return FIRMWARE_MISMATCH;
            }
        } else {
            if (major != s[2]) {
                abortText("[%s] Download aborted because firmware major version mismatch\n");
                return FIRMWARE_MISMATCH;
            }
            if (minor != s[3]) {
                abortText("[%s] Download aborted because firmware minor version mismatch\n");
                return FIRMWARE_MISMATCH;
            }
            if (build != s[4]) {
                abortText("[%s] Download aborted because firmware build version mismatch\n");
                return FIRMWARE_MISMATCH;
            }
        }
    }
    rc = GetBufferSize(device);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because get buffer size failed \n");
        return rc;
    }
    // GetBufferSize yields 11 or 32, so this refuses a system image for a device with the small
    // size.
    if (systemImage && m_bufferSize < 16) {
        abortText("[%s] Download aborted because needed buffer size exceeds buffer size on device \n");
        return OUT_OF_RANGE;
    }
    uint8_t readOnly[13] = {};
    rc = device->LonReadShortReadOnly(readOnly);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because failed to read read-only data \n");
        return rc;
    }
    if ((readOnly[0] & 0x80) != 0) {
        abortText("[%s] Download aborted because read-write-protect flag is set \n");
        return RW_PROTECTED;
    }
    // From here on the device is changed: a failure below leaves it offline or in state 3 until a
    // later attempt succeeds.
    rc = device->LonSetOffline();
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because set offline failed \n");
        return rc;
    }
    rc = device->LonChangeState(3);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because set unconfigured failed \n");
        return rc;
    }
    rc = ResetNode(true);
    if (rc != NO_ERROR) {
        abortText("[%s] Download aborted because reset node failed \n");
        return rc;
    }
    return NO_ERROR;
}

int32_t Download::GetBufferSize(DadDevice* device) {
    uint8_t encoded[5] = {};
    const int32_t rc = device->LonReadEncodedBuffers(encoded);
    if (rc != NO_ERROR) return rc;
    // Only the low four bits of the first two bytes count. If either is 1 to 10, writes are
    // limited to 11 bytes; otherwise, with both at 0 or 11 to 15, to 32. For example, 0x5A has low
    // bits 10 and gives 11, while 0x0B with 0x0F gives 32.
    const int low0 = encoded[0] & 0x0F, low1 = encoded[1] & 0x0F;
    m_bufferSize = (low0 >= 1 && low0 <= 10) || (low1 >= 1 && low1 <= 10) ? 11 : 32;
    return NO_ERROR;
}

// With check set, a reset cause that is already there stops the step, since the device has then
// reset by itself since its status was last cleared. The status is cleared again after the wanted
// reset, so that its own cause does not trip the next such check.
int32_t Download::ResetNode(bool check) {
    if (m_device == nullptr) return NI_HOST_MISSING;
    if (check) {
        LtStatus status;
        const int32_t rc = m_device->LonQueryStatus(status);
        if (rc != NO_ERROR) return rc;
        if (status.getResetCause() != 0) return UNEXPECTED_RESET;
    }
    int32_t rc = m_device->LonApplReset();
    if (rc != NO_ERROR) return rc;
    rc = m_device->LonClearStatus();
    return rc;
}

// Writes as many full pieces as fit and returns the bytes written; a remainder stays with the
// caller. With a buffer size of 32, 70 bytes give two writes and a return of 64, leaving 6. Result
// codes are positive, so a failure is returned negated and cannot be mistaken for a count.
int32_t Download::WriteChunks(int32_t mode, int32_t form, const uint8_t* data, int32_t length, int32_t start) {
    if (m_device == nullptr) return -NI_HOST_MISSING;
    int32_t offset = 0;
    while (length - offset >= m_bufferSize) {
        const int32_t byteAddress = start + offset;
        // Byte addresses become paragraph numbers counted from 0x10000: 0x10020 is paragraph 2,
        // and the next 32-byte piece at 0x10040 is paragraph 4. This undoes the conversion made in
        // WriteImage.
        const int32_t address = mode == 7 ? (byteAddress - 0x10000) / 16 : byteAddress;
        const int32_t rc = m_device->LonWriteMemory(mode, address, data + offset, m_bufferSize, form);
        if (rc != NO_ERROR) return -rc;
        offset += m_bufferSize;
        SetProgress(m_current + m_bufferSize);
    }
    return offset;
}

// Sends what is left of a run in one write. WriteImage keeps at most m_bufferSize bytes waiting,
// so the length fits the device.
int32_t Download::writeRun(int32_t mode, int32_t form) {
    if (m_buffer.empty()) return NO_ERROR;
    const int32_t address = mode == 7 ? (m_runStart - 0x10000) / 16 : m_runStart;
    const int32_t length = static_cast<int32_t>(m_buffer.size());
    const int32_t rc = m_device->LonWriteMemory(mode, address, m_buffer.data(), length, form);
    // Emptied before the result is looked at, so a failed run is not sent again by a later call.
    m_buffer.clear();
    if (rc != NO_ERROR) return rc;
    SetProgress(m_current + length);
    return NO_ERROR;
}

// Walks the records in file order. Memory records join the current run when they continue it; a
// jump in address, a change of mode, a control record or the end of the file flushes the run
// first, so the device gets everything in the order of the image.
int32_t Download::WriteImage(DadDevice* device) {
    if (device == nullptr) return NI_HOST_MISSING;
    ApbRecord record;
    bool more = false;
    int32_t rc = m_file.ReadFirstRecord(record, more);
    if (rc != NO_ERROR) return rc;
    m_buffer.clear();
    // No real mode is -1, but it is not sent: writeRun returns early while the buffer is empty,
    // and the first gathered record sets the mode.
    m_runMode = -1;
    int32_t runForm = 0;
    if (more) SetProgress(m_current + ApbRecord::HEADER_SIZE);
    while (more) {
        if (record.isMemory()) {
            const int32_t mode = (record.flags & ApbRecord::PARAGRAPHS) != 0 ? 7 : 0;
            // Memory records have flags 0 or bit 6 set, so form 0x10 comes with paragraph
            // addressing: 0xC0 gives mode 7 with form 0x10, and 0x40 gives mode 7 with form 0.
            const int32_t form = (record.flags & ApbRecord::FORM_0X10) != 0 ? 0x10 : 0;
            // Paragraph 2 becomes byte address (2 + 0x1000) * 16 = 0x10020. Using byte addresses
            // in both modes lets one comparison find out whether a record continues the run.
            const int32_t byteAddress = mode == 7 ? (record.address + 0x1000) * 16 : record.address;
            const int32_t gathered = static_cast<int32_t>(m_buffer.size());
            if (gathered > 0 && (mode != m_runMode || byteAddress != m_runStart + gathered)) {
                rc = writeRun(m_runMode, runForm);
                if (rc != NO_ERROR) return rc;
            }
            // Asked once per memory record, after a finished run has been flushed; bytes still
            // waiting are not written when the answer is no.
            if (!device->GetFuncFlag(DadDevice::FLAG_CONTINUE)) return DOWNLOAD_STOPPED;
            if (m_buffer.empty()) {
                m_runStart = byteAddress;
                m_runMode = mode;
            }
            const int32_t joined = static_cast<int32_t>(m_buffer.size()) + record.length;
            m_buffer.insert(m_buffer.end(), record.data, record.data + record.length);
            runForm = form;
            // With a buffer size of 32, two adjoining records of 20 bytes make 40: 32 are written,
            // 8 stay, and m_runStart moves on by 32, so the next record must begin 8 bytes after
            // it to join. Exactly 32 bytes are left waiting, not written yet.
            if (joined > m_bufferSize) {
                if (joined > MAX_RUN) return IMAGE_CRC_FAILURE;
                const int32_t written = WriteChunks(mode, form, m_buffer.data(), joined, m_runStart);
                if (written < 0) return -written;
                if (written > joined) return INTERNAL_FAILURE;
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + written);
                m_runStart += written;
            }
        } else {
            // Memory gathered so far must reach the device before a configuration entry or reset
            // that follows it in the image.
            rc = writeRun(m_runMode, runForm);
            if (rc != NO_ERROR) return rc;
            if ((record.flags & ApbRecord::NV_CONFIG) != 0) {
                // The record's address is the first index, with 3 bytes per entry: address 4 and
                // length 9 set entries 4, 5 and 6. One or two bytes left over at the end are
                // ignored.
                for (int32_t i = 0; i < record.length / 3; ++i) {
                    rc = device->LonSetNvConfig(record.address + i, record.data + 3 * i);
                    if (rc != NO_ERROR) return rc;
                }
            }
            // Tested apart from the configuration bit, so a record with both kinds of bits writes
            // its entries first and then resets. The reset follows the same check, reset and clear
            // order as ResetNode(true).
            if ((record.flags & ApbRecord::RESET_POINT) != 0) {
                LtStatus status;
                rc = device->LonQueryStatus(status);
                if (rc != NO_ERROR) return rc;
                if (status.getResetCause() != 0) return UNEXPECTED_RESET;
                rc = device->LonApplReset();
                if (rc != NO_ERROR) return rc;
                rc = device->LonClearStatus();
                if (rc != NO_ERROR) return rc;
            }
            // Data of memory records are counted when they are written; a control record's data
            // are counted here, whatever its flags.
            SetProgress(m_current + record.length);
        }
        rc = m_file.ReadRecord(record, more);
        if (rc != NO_ERROR) return rc;
        if (more) SetProgress(m_current + ApbRecord::HEADER_SIZE);
    }
    return writeRun(m_runMode, runForm);
}

int32_t Download::FinishDownload(DadDevice* device) {
    if (device == nullptr) return NI_HOST_MISSING;
    int32_t clock = 0;
    int32_t rc = device->LonGetClock(nullptr, &clock);
    if (rc != NO_ERROR) return rc;
    // The clock code has three bits, so the shift is 0 to 7: code 0 gives 35000, code 3 gives 7000
    // and code 7 gives 3250.
    const int32_t pingTimeout = 3000 + (32000 >> clock);
    for (int32_t attempt = 0; attempt < kChecksumTries; ++attempt) {
        rc = device->LonRecalcChecksum();
        if (rc == NO_ERROR) break;
        if (rc == NODE_NOT_REACHABLE || rc == NODE_NOT_REACHABLE_AGENT) {
            const int32_t ping = device->LonPing(pingTimeout);
            if (ping != NO_ERROR) return ping;
        } else if (rc == RESPONSE_FAILURE) {
            return RESPONSE_FAILURE;
        }
    }
    (void)device->LonChangeState((device->GetNodeState() & 0x07) == 7 ? 4 : 2);
    // The state asked for just before is 4 if the low bits of the kept state were 7, else 2. The
    // reset comes after that change, and the status is cleared before the final query.
    rc = device->LonApplReset();
    if (rc != NO_ERROR) return rc;
    rc = device->LonClearStatus();
    if (rc != NO_ERROR) return rc;
    LtStatus status;
    rc = device->LonQueryStatus(status);
    if (rc != NO_ERROR) return rc;
    // The query above has refreshed the kept state, so this tests what the device reports and not
    // what was requested. State 3 is the one SetTotal set for writing; still being in it is
    // accepted only for a minimum-version image.
    if (!m_file.IsMinimumVersionImage() && (device->GetNodeState() & 0x07) == 3) return NODE_NOT_APPLICATIONLESS;
    // The 12-byte file header is not counted while records are sent, so the count ends 12 short of
    // the total; this brings the progress to 100.
    SetProgress(m_total);
    return NO_ERROR;
}

}  // namespace tesk::lon_driver
