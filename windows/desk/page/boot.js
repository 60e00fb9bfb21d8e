// Starts the page once the shell and every section are in place.
Corvane.start();
