// Context-menu extension: filled by its own issue.
