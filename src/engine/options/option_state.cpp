/*
 * Keeps one option state and one process state for the whole process; a run's reset touches only
 * the options and the labels.
 */
#include "engine/options/option_state.h"

#include "engine/core/labels.h"

OptionState& options()
{
    static OptionState state;
    return state;
}

ProcessState& process_state()
{
    static ProcessState state;
    return state;
}

void reset_run_options()
{
    options() = OptionState();
    reset_labels();
}
