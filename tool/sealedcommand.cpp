// The frame of seal and open.
#include "tool/sealedcommand.h"

#include "tool/messages.h"

namespace kuznechik::tool {

void sealedcommand::define(CLI::App &app) {
    addwaysoptions(app, ways, sealing);
    defineown(app);
    addinput(app, data, false);
    addoutput(app, data, outputhelp());
    addthreads(app, data, "Threads, 1 to 1024 (default: one per processor)");
    addforce(app, data);
    addstdout(app, data);
    addquiet(app, data);
    // The empty type name keeps CLI11 from printing a type such as TEXT after the argument's name
    // in the help.
    app.add_option(filesname(), data.arguments, fileshelp())->type_name("");
}

host::status sealedcommand::check() {
    // The command's own flags come first, so they are settled before run asks for makejob and
    // outputof.
    checkown();
    host::status s = readdataoptions(data, name());
    return s ? readwaysoptions(ways, data, sealing) : s;
}

int sealedcommand::run(loadedmodule *m) {
    waysinhand hand(ways, data.quietly);
    // Must come before makejob and the files: a failure here ends the run before any job starts,
    // and one reading serves several files.
    if (host::status s = hand.readbefore(sealing); !s) return report(s);
    const sealedjob job = makejob(hand);
    if (!data.inputs.empty()) return runeachfile(*m, data, job, outputof(), namer(), namehint());
    return runkeyedjob(*m, data, job, outputof());
}

}  // namespace kuznechik::tool
