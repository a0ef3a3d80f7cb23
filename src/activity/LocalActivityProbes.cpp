#include "activity/LocalActivityProbes.h"

LocalActivityProbes::LocalActivityProbes(std::string homeDirectory) : m_homeDirectory(std::move(homeDirectory))
{
    clearMemory();
}

void LocalActivityProbes::clearMemory()
{
    m_codex = std::make_unique<CodexActivityProbe>(m_homeDirectory);
    m_claude = std::make_unique<ClaudeActivityProbe>(m_homeDirectory);
}
