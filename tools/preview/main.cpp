#include <iostream>
#include <string>
#include <vector>

#include "log/Logger.h"
#include "preview/Console.h"
#include "preview/Preview.h"

int main(int argc, char** argv) {
    using namespace qm;
    // The module's loader logs through the one logger; a preview must not
    // leave a log file behind, so the logger gets no file.
    logFileName.clear();
    const int code = RunPreview(CommandLineArguments(argc, argv), std::cout, std::cerr);
    std::cout.flush();
    HoldConsoleIfOwned();
    return code;
}
