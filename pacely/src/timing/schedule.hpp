#pragma once

namespace pacely {

// How a replay on a schedule keeps time: each wait from the previous timed line, or every
// message at its time on one clock from the start of the pass.
enum class Schedule { Counted, Clock };

} // namespace pacely
