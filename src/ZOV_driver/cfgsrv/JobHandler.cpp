/*
 * Holds jobs until the deriving channel's timer calls doJob. addJob is the only place here that
 * arms the timer, and each doJob call runs at most one job, so the channel has to arm it again
 * while hasJobs is true.
 */
#include "ZOV_driver/cfgsrv/JobHandler.h"

#include "ZOV_driver/support/CsTrace.h"

namespace tesk::lon_ltip_config_server {

void JobHandler::addJob(EJobType type, int32_t teskId) {
    m_jobs.emplace_back(type, teskId);
    CS_TRACE(0, "Jobs in Queue: %i", static_cast<int>(m_jobs.size()));
    triggerJobTimer();
}

void JobHandler::doJob() {
    if (m_jobs.empty() || !isIdle()) return;
    // Copied, since pop_front destroys the entry and the copy is still compared and executed
    // below.
    const jobEntry job = m_jobs.front();
    m_jobs.pop_front();
    // Only an unbroken run of equal jobs collapses: of A, A, B, A the first call runs A once and
    // leaves B, A.
    while (!m_jobs.empty() && m_jobs.front().m_eType == job.m_eType && m_jobs.front().m_iTeskId == job.m_iTeskId) {
        m_jobs.pop_front();
        CS_TRACE(0, "Jobs in Queue: %i", static_cast<int>(m_jobs.size()));
    }
    execute(job.m_eType, job.m_iTeskId);
}

void JobHandler::execute(EJobType type, int32_t teskId) {
    CS_TRACE(0, "Execute job type: %i, TESK ID: %i", static_cast<int>(type), static_cast<int>(teskId));
    switch (type) {
    case eDisableDevice: disableDevice(teskId); break;
    case eDeleteDevice: deleteDevice(teskId); break;
    case eEnableDevice: enableDevice(teskId); break;
    case eTimeSync: timeSync(); break;
    case eTimeSyncDevice: timeSyncDev(teskId); break;
    case eCheckDeviceConfig: checkDeviceConfig(teskId); break;
    default: break;
    }
}

bool JobHandler::isQueued(EJobType type, int32_t teskId) const {
    for (const jobEntry& job : m_jobs)
        if (job.m_eType == type && job.m_iTeskId == teskId) return true;
    return false;
}

}  // namespace tesk::lon_ltip_config_server
