#pragma once

namespace ledsign::app {

// The toolkit ends the process (an abort, and a core dump) when it cannot start, above all when
// there is no graphical display. Called before the application object is made, this holds the
// toolkit's messages back while it starts; if the start fails, the editor says in one line what
// it needs and how to get it, and exits with status 1. (With a display set that still fails,
// the toolkit's own messages come first: they tell why.)
void ExitPlainlyIfTheToolkitCannotStart();

// Lets the messages held back during the start out; called once the application object stands.
void ReleaseToolkitStartMessages();

} // namespace ledsign::app