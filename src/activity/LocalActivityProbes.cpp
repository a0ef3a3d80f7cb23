/*
 * Builds the Codex and Claude probes of one home folder. The Codex probe's interruption check
 * compares a shared counter with the value it had when the current Codex read began.
 */
#include "activity/LocalActivityProbes.h"

LocalActivityProbes::LocalActivityProbes(std::string homeDirectory) : m_homeDirectory(std::move(homeDirectory))
{
    clearMemory();
}

void LocalActivityProbes::clearMemory()
{
    m_codex = std::make_unique<CodexActivityProbe>(m_homeDirectory,
                                                   [this] { return m_interruptions.load() != m_interruptionsAtRead; });
    m_claude = std::make_unique<ClaudeActivityProbe>(m_homeDirectory);
}

ProviderActivityReading LocalActivityProbes::readCodex(double now)
{
    // Only an interrupt() made after this point ends this read; earlier interrupts no longer
    // count.
    m_interruptionsAtRead = m_interruptions.load();
    return m_codex->read(now);
}
