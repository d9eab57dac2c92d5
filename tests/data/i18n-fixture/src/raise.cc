// Raises a key of the fixture catalogue, as the program's sources do.
Error gone() { return E("err.test.gone"); }
Text saved() { return T("lbl.test.saved"); }
