/*
 * Turns argv into setter calls on the Runner and a result code for the caller. parseArgs describes
 * the options, lets boost::program_options split argv, blanks the password there, and then stores
 * and converts the parsed values. It calls a setter just for options that were given, so the
 * runner keeps its own defaults for the rest. The library name passes through cleanLibraryName on
 * its way.
 */
#include "runner/ParseArgs.h"

#include <boost/program_options.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "runner/Runner.h"
#include "tesk/driver/RequestFactory.h"

namespace tesk::runner {

namespace po = boost::program_options;

namespace {

// Cuts only where the match reaches the end of the name: in "libx.so" it is found at 4, and 4 + 3
// is the size 7, so "libx" remains, while "libx.so.1" stays whole.
void cutEnding(std::string& name, const char* ending) {
    const size_t at = name.find(ending);
    if (at != std::string::npos && at + std::strlen(ending) == name.size()) name.erase(at);
}

// Overwrites the argument's characters from `from` on; the first becomes "*".
void blank(char* argument, size_t from) {
    const size_t length = std::strlen(argument);
    // With an empty value, as in "--password=", `from` equals the length and there is nothing to
    // hide.
    if (from >= length) return;
    argument[from] = '*';
    // The zeros hide the value's length too, since the argument now ends after the star:
    // "--password=abc" with `from` 11 becomes "--password=*".
    std::memset(argument + from + 1, 0, length - from - 1);
}

// The password's value leaves argv: "--password=v" keeps its name, "--password v" loses v.
void hidePassword(int argc, char** argv, const po::parsed_options& parsed) {
    for (const po::option& option : parsed.options) {
        // string_key holds the option's full name, original_tokens the words as typed, which are
        // what argv is searched for.
        if (option.string_key != "password" || option.original_tokens.empty()) continue;
        const std::vector<std::string>& tokens = option.original_tokens;
        for (int i = 1; i < argc; ++i) {
            if (argv[i] == nullptr || tokens[0] != argv[i]) continue;
            // "--password v" gives the two tokens "--password" and "v"; both must stand side by
            // side in argv before the second is blanked.
            if (tokens.size() >= 2 && i + 1 < argc && argv[i + 1] != nullptr && tokens[1] == argv[i + 1]) {
                blank(argv[i + 1], 0);
            } else if (const char* eq = std::strchr(argv[i], '=')) {
                // One past the '=', so that the name stays readable: in "--password=v" the '=' is
                // at 10 and blanking starts at 11.
                blank(argv[i], static_cast<size_t>(eq - argv[i]) + 1);
            } else {
                // A short form with the value attached ("-pvalue") is not told apart: hide all.
                blank(argv[i], 0);
            }
        }
    }
}

}  // namespace

// The order matters: "x.dll.so" loses both endings and becomes "x", whereas "x.so.dll" loses just
// its ".dll".
std::string cleanLibraryName(const std::string& name) {
    std::string result = name;
    cutEnding(result, ".so");
    cutEnding(result, ".dll");
    return result;
}

int parseArgs(int argc, char** argv, Runner& runner) {
    po::options_description desc("Allowed options", 80, 40);
    const std::string maxValuesHelp = "refuse a request that holds more JSON values than this (0: no bound) - default is " +
                                      std::to_string(driver::RequestFactory::defaultMaxValueCount);
    // clang-format off
    desc.add_options()
        ("help", "this help message")
        ("lib", po::value<std::string>(), "path to lib to load")
        ("socket", po::value<std::string>(), "path to communication socket")
        ("port", po::value<int32_t>(), "tcp port to open")
        ("cfgFile", po::value<std::string>(), "config file")
        ("wd", "wait for debugger")
        ("mqttKeepAliveTimeout", po::value<int32_t>(), "set MQTT keep alive timeout in the driver (s)")
        ("mqttLogLevel", po::value<int32_t>(), "set MQTT Log Level (0=None, 1=Warn/Error, 2=Info, 3=Debug)")
        ("mqttThreading", po::value<bool>(),
         "set threading mode (true: use Mosquitto pthreads, false: without) - default is false on windows, true otherwise")
        ("mqttThrottleTopic", po::value<std::string>(),
         "set MQTT topic which should be used to receive a throttle request. A value != 0 will start throttling")
        ("logLevel", po::value<std::string>(), "set Log Level")
        ("mode", po::value<std::string>(), "set MQTT operating mode(tesk or oribel)")
        ("mqttPrefix", po::value<std::string>(), "set MQTT prefix which will be extended with /request and /response)")
        ("username", po::value<std::string>(), "optional username for authentication")
        ("password", po::value<std::string>(), "optional password for authentication")
        ("dbDir", po::value<std::string>(), "optional database directory")
        ("resDir", po::value<std::string>(), "optional resource directory")
        ("confDir", po::value<std::string>(), "optional configuration directory")
        ("driverMode", po::value<std::string>(), "optional driver mode (e.g. lns)")
        ("flush", po::value<std::string>(),
         "optional flush parameter for auto-flush after logging messages, possible values: on, off")
        ("option", po::value<std::vector<std::string>>(),
         "optional driver parameter which should be set as key=value")
        ("mqttConnectTimeout", po::value<int32_t>(),
         "wait at most this long for the first MQTT connection, else end with exit code 1 (s, 0: do not wait)")
        ("socketObjectTimeout", po::value<int32_t>(),
         "drop an unfinished JSON object after this long without input on the socket (s, 0: never) - default is 60")
        ("maxRequestValues", po::value<int64_t>(), maxValuesHelp.c_str());
    // clang-format on

    po::variables_map vm;
    try {
        po::parsed_options parsed = po::command_line_parser(argc, argv).options(desc).allow_unregistered().run();
        // Comes before the values are stored, so that one failing conversion there, such as
        // "--port x", does not leave the password in argv. The parsed options hold their own
        // strings, so blanking argv takes nothing from the later steps.
        hidePassword(argc, argv, parsed);
        // Words that stand without an option name are positional and are left out of this list.
        for (const std::string& unknown : po::collect_unrecognized(parsed.options, po::exclude_positional))
            std::printf("ignoring unknown option %s\n", unknown.c_str());
        // Values are converted to their declared types here; a bad one, or a single-value option
        // given twice, throws into the handler below.
        po::store(parsed, vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        // The message names the option, never its value.
        std::fprintf(stderr, "Invalid command line: %s\n", e.what());
        return 1;
    }

    // Checked ahead of "lib", so that asking for help alone does not count as a missing library.
    if (vm.count("help")) {
        std::cerr << desc << "\n";
        return 0;
    }
    if (vm.count("wd")) runner.setWaitForDebugger(true);
    if (!vm.count("lib")) {
        std::fprintf(stderr, "No lib specified\n");
        return 1;
    }
    runner.setLibraryName(cleanLibraryName(vm["lib"].as<std::string>()));
    std::fprintf(stderr, "Library name: %s\n", runner.getLibraryName().c_str());

    // Only for options that are present: as() throws on an empty value, and this is outside the
    // try block.
    auto text = [&vm](const char* name) { return vm[name].as<std::string>(); };
    if (vm.count("socket")) runner.setSocketPath(text("socket"));
    if (vm.count("port")) runner.setPort(vm["port"].as<int32_t>());
    if (vm.count("cfgFile")) runner.setCfgFile(text("cfgFile"));
    if (vm.count("mqttKeepAliveTimeout")) runner.setKeepAlive(vm["mqttKeepAliveTimeout"].as<int32_t>());
    if (vm.count("mqttLogLevel")) runner.setMqttLogLevel(vm["mqttLogLevel"].as<int32_t>());
    if (vm.count("mqttThreading")) runner.setMqttThreading(vm["mqttThreading"].as<bool>());
    if (vm.count("mqttThrottleTopic")) runner.setThrottleTopic(text("mqttThrottleTopic"));
    if (vm.count("logLevel")) runner.setLogLevelName(text("logLevel"));
    if (vm.count("mode")) runner.setMode(text("mode"));
    if (vm.count("mqttPrefix")) runner.setMqttPrefix(text("mqttPrefix"));
    if (vm.count("username")) runner.setUserName(text("username"));
    if (vm.count("password")) runner.setPassword(text("password"));
    if (vm.count("dbDir")) runner.setDbDir(text("dbDir"));
    if (vm.count("resDir")) runner.setResDir(text("resDir"));
    if (vm.count("confDir")) runner.setConfDir(text("confDir"));
    if (vm.count("driverMode")) runner.setDriverMode(text("driverMode"));
    // A value other than "on" turns flushing off, even "ON" or "true".
    if (vm.count("flush")) runner.setFlush(text("flush") == "on");
    if (vm.count("mqttConnectTimeout")) runner.setMqttConnectTimeout(vm["mqttConnectTimeout"].as<int32_t>());
    if (vm.count("socketObjectTimeout")) runner.setSocketObjectTimeout(vm["socketObjectTimeout"].as<int32_t>());
    if (vm.count("maxRequestValues")) {
        const int64_t count = vm["maxRequestValues"].as<int64_t>();
        // Zero passes, as it means no bound. The setters above have already run when this returns
        // 1, so the runner is left partly filled.
        if (count < 0) {
            std::fprintf(stderr, "Invalid command line: maxRequestValues must not be negative\n");
            return 1;
        }
        runner.setMaxRequestValues(count);
    }
    // The option may be repeated; its values come in command-line order, and for the same key
    // addOption keeps the later one.
    if (vm.count("option"))
        for (const std::string& option : vm["option"].as<std::vector<std::string>>()) runner.addOption(option);
    return -1;
}

}  // namespace tesk::runner
