// Stands for the browser build's engine worker, which the desktop never serves.
