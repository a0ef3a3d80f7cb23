#pragma once

#include "activity/ActivityWorkerCore.h"
#include "activity/CodexActivityProbe.h"
#include "activity/hook/ClaudeActivityProbe.h"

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
    ProviderActivityReading readCodex(double now) override { return m_codex->read(now); }
    ProviderActivityReading readClaude(double now) override { return m_claude->read(now); }

private:
    const std::string m_homeDirectory;
    std::unique_ptr<CodexActivityProbe> m_codex;
    std::unique_ptr<ClaudeActivityProbe> m_claude;
};
