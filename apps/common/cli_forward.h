// CLI11's command and option classes as the tools' headers name them: a
// declaration that takes a command needs no more, and CLI11's header (some
// seven seconds of every unit that reads it) stays in the units that
// build commands.
#pragma once

namespace CLI {
class App;
class Option;
}  // namespace CLI
