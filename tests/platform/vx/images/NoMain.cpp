// A shared object that is no process image: it has no main.
int noMainAnswer() { return 42; }
