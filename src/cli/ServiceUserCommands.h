#pragma once
// Sign-in per person on the command line: the service-user commands that keep
// /etc/stendzorva/service-users, and the sign-in the stand's service commands
// ask for when service.conf says users or pam.
#include "Options.h"

#include <string>
#include <vector>

class StandSession;

bool isServiceUserCommand(const std::string& command);
// args: the words after "service-user".
int runServiceUserCommand(const CliOptions& options, const std::vector<std::string>& args);

// Before a service command: kOk when it may run (the person signed in, with
// their line in the session's service log, or Access=code as always), else
// the exit status of the refusal (kRefused, said why on stderr).
int signInForService(const CliOptions& options, StandSession& session);
