#pragma once

#include "activity/ActivityWorkerCore.h"
#include "activity/CodexActivityProbe.h"
#include "activity/hook/ClaudeActivityProbe.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The Codex and Claude Code probes of one home folder. Clearing the memory
// makes fresh probes, so the next Claude read is a baseline read and every
// Codex rollout tail starts over.
class LocalActivityProbes final : public ProviderActivityProbes
{
public:
    explicit LocalActivityProbes(std::string homeDirectory);

    void clearMemory() override;
    ProviderActivityReading readCodex(double now) override;
    ProviderActivityReading readClaude(double now) override { return m_claude->read(now); }
    // Ends a query of Codex's state database under way.
    void interrupt() override { ++m_interruptions; }

private:
    const std::string m_homeDirectory;
    std::atomic<uint64_t> m_interruptions {0};
    // m_interruptions when the Codex read under way began.
    uint64_t m_interruptionsAtRead = 0;
    std::unique_ptr<CodexActivityProbe> m_codex;
    std::unique_ptr<ClaudeActivityProbe> m_claude;
};
