/* The shared library is made of the provider archive; a link needs one object of its own. */
int concretejob_exports_anchor_unused;
