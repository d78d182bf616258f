#pragma once
// The program entry and the two callbacks the framework calls on the main
// thread.

#include "framework/app.h"

#include <span>
#include <string>
#include <vector>

namespace ferlix::shell {

// True at the first argument that equals "--hidden" exactly; the program
// path is walked too. An argument that is not valid UTF-8 never matches.
bool start_hidden(std::span<const std::string> args);

// A second launch has handed over: bring the window back.
void on_second_instance(const fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Stops the Host when the event loop ends; ignores every other run event.
void on_run_event(const fw::App& app, const fw::RunEvent& event);

// Builds the application context on a thread with an 8 MiB stack and waits
// for it. A thread that cannot be created is fatal.
fw::Context build_context_on_thread();

// Runs the whole program with the given backend; returns the exit code.
int run_shell(std::vector<std::string> args, std::unique_ptr<fw::Backend> backend);

} // namespace ferlix::shell
