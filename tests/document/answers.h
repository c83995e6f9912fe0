/*
 * Lets a test play the part of whoever a tileset asks: each override that takes a question passes
 * its arguments to the matching function member and wraps the reply in an optional.
 */
#pragma once

#include "tileset.h"

#include <functional>

// A tileset's questions answered by the functions a test sets; an unset one keeps the default.
struct Answers : document::TilesetEnvironment
{
    std::function<bool(const QString &question)> overwrite;
    std::function<document::Tileset::Conflict(const QString &question, const QString &reread)> onConflict;
    std::function<bool(document::Tileset::FormatChange, const QString &reason, const QString &question)> format;
    codec::Progress progress;

    std::optional<bool> mayOverwrite(const QString &question) override
    {
        // Calling an empty std::function throws, so it is tested first. nullopt means no answer
        // was given, which is not the same as answering false.
        return overwrite ? std::optional(overwrite(question)) : std::nullopt;
    }
    std::optional<document::Tileset::Conflict> conflict(const QString &question, const QString &reread) override
    {
        return onConflict ? std::optional(onConflict(question, reread)) : std::nullopt;
    }
    std::optional<bool> mayChangeFormat(document::Tileset::FormatChange change, const QString &reason,
                                        const QString &question) override
    {
        return format ? std::optional(format(change, reason, question)) : std::nullopt;
    }
    // No optional here: an unset progress is handed over as it was default-constructed.
    codec::Progress writeProgress() override { return progress; }
};
