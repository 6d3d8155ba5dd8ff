// Test stand-in for a map page: every page function records its call, and
// the test reads the record back or makes the page navigate.
var calls = [];
function record(name, args) {
  var list = Array.prototype.slice.call(args);
  calls.push({name: name, args: list});
  var line = document.createElement("div");
  line.textContent = name + " " + JSON.stringify(list);
  document.body.appendChild(line);
}
function ClearAll_O() { record("ClearAll_O", arguments); }
function ClearAll_N() { record("ClearAll_N", arguments); }
function AddGLatLng_N() {
  record("AddGLatLng_N", arguments);
  // A page that talks back while the program waits for the call.
  if (arguments[0] === "navigate") window.location.href = "app:GetFocus&";
}
function ModifyMark_O() { record("ModifyMark_O", arguments); }
function DrawHisPath_N() { record("DrawHisPath_N", arguments); }
function Broken_N() { throw new Error("broken"); }
// For the test.
function Calls() { return JSON.stringify(calls); }
function ArgCodes(i, j) {
  var s = calls[i].args[j], codes = [];
  for (var k = 0; k < s.length; k++) codes.push(s.charCodeAt(k));
  return codes.join(",");
}
function ArgTypes(i) {
  return calls[i].args.map(function (a) { return typeof a; }).join(",");
}
function Go(url) { window.location.href = url; }
