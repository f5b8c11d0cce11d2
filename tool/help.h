// The tool's help, made by CLI11 from the declared options through a
// formatter of the tool's own layout: usage lines for each form, the
// summary, one table of options whose descriptions share a column, the
// footer, all wrapped to 79 columns.
#ifndef KUZNECHIK_TOOL_HELP_H
#define KUZNECHIK_TOOL_HELP_H

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tool/command.h"

namespace kuznechik::tool {

// The formatter of the tool's app and of every command's subcommand; the
// commands give the forms of their usage lines.
class helpformatter final : public CLI::Formatter {
public:
    explicit helpformatter(const std::vector<std::unique_ptr<command>> &commands);

    // The tool's help for the app (its commands, --module, the exit
    // statuses) or for one command's subcommand (its forms and options).
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override;

private:
    const std::vector<std::unique_ptr<command>> &commands;
};

}  // namespace kuznechik::tool

#endif
