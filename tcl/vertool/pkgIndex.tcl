package ifneeded semver 0.1.1 \
	[list load [file join $dir libvertool[info sharedlibextension]] Semver]
