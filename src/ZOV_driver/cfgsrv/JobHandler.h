#pragma once
#include <cstdint>
#include <list>

namespace tesk::lon_ltip_config_server {

// A first-in first-out queue of per-device jobs of the served channel. The deriving channel
// supplies the job operations and the timer that runs doJob. Driver thread only.
class JobHandler {
public:
    enum EJobType : int32_t {
        eDisableDevice = 1,
        eDeleteDevice = 2,
        eEnableDevice = 3,
        eTimeSync = 4,
        eTimeSyncDevice = 5,
        eCheckDeviceConfig = 6,
    };

    class jobEntry {
    public:
        jobEntry(EJobType type, int32_t teskId) : m_eType(type), m_iTeskId(teskId) {}
        virtual ~jobEntry() = default;
        EJobType m_eType;
        int32_t m_iTeskId;  // framework device id; -1 for the channel
    };

    JobHandler() = default;
    virtual ~JobHandler() = default;
    JobHandler(const JobHandler&) = delete;
    JobHandler& operator=(const JobHandler&) = delete;

    virtual void deleteDevice(int32_t teskId) = 0;
    virtual void disableDevice(int32_t teskId) = 0;
    virtual void enableDevice(int32_t teskId) = 0;
    // Whether a job may run now.
    virtual bool isIdle() = 0;
    virtual void timeSync() = 0;
    virtual void timeSyncDev(int32_t teskId) = 0;
    virtual void checkDeviceConfig(int32_t teskId) = 0;
    // Arms the timer that calls doJob soon.
    virtual void triggerJobTimer() = 0;

    // Appends a job and arms the job timer.
    void addJob(EJobType type, int32_t teskId);
    // When idle, runs the first job; the same job queued right behind it is dropped.
    void doJob();
    // Runs the operation of the job kind; unknown kinds do nothing.
    void execute(EJobType type, int32_t teskId);

    bool hasJobs() const { return !m_jobs.empty(); }
    const std::list<jobEntry>& jobs() const { return m_jobs; }
    // Whether that job waits in the queue.
    bool isQueued(EJobType type, int32_t teskId) const;
    void clearJobs() { m_jobs.clear(); }

private:
    std::list<jobEntry> m_jobs;
};

}  // namespace tesk::lon_ltip_config_server
