/*
 * Writes the bytes and one line feed, then flushes, so the line appears at once.
 */
#include "cli/CommandLineModes.h"

#include <cstdio>

void CommandLineModes::printLine(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
