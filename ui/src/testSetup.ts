// The test document has no layout and no scrolling; views that bring an element into view
// call this, and tests that care spy on it.
if (typeof Element !== "undefined") Element.prototype.scrollIntoView = () => {};
