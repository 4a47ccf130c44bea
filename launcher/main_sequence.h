// The launcher's whole run; returns the exit status.
#pragma once

int run_launcher();
