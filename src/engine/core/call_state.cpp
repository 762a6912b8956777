/*
 * Holds the one CallState, created on first use and kept for the rest of the program.
 */
#include "engine/core/call_state.h"

CallState& call_state()
{
    static CallState state;
    return state;
}
